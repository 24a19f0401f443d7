// Writing a new table's header: the fixed part, one descriptor per field, the terminator,
// FoxPro's 263-byte area and the end-of-file byte, at the table level the owner chose.
//
//   level      H   D   version byte (before flags)   byte 29
//   dBase III  32  32  0x03                          0
//   dBase IV   32  32  0x03                          language id
//   FoxPro     32  32  0x30 (Visual FoxPro; + fields,    language id
//                       which would make it 0x31, need level 7)
//   dBase VII  68  48  0x04                          0 (language name at 32..63)
// Header size = fields × D + H + 1 (+ 263 for FoxPro); record size = 1 + the field lengths. Both
// are 16-bit words. A list that does not fit them, or holds a field that opening the table would
// refuse or read back otherwise, is refused before the first byte is written.
#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "engine/table/ledra_dbffile.h"
#include "engine/table/ledra_lang.h"
#include "engine/table/ledra_str.h"
#include "platform/bytes.h"

namespace ledra {

namespace {

struct TLevelSizes {
  int32_t Header;      // H
  int32_t Descriptor;  // D
  int32_t Extra;       // bytes after the terminator
};

TLevelSizes SizesOf(TXBaseVersion level) {
  if (level == xBaseVII) return {DBF_HDR_SIZE_VII, FIELDDESC_SIZE_VII, 0};
  if (level == xFoxPro) return {DBF_HDR_SIZE_III, FIELDDESC_SIZE_III, FOXPRO_BACKLINK_SIZE};
  return {DBF_HDR_SIZE_III, FIELDDESC_SIZE_III, 0};
}

uint8_t VersionByteOf(TXBaseVersion level) {
  switch (level) {
    case xFoxPro:
      // The layout written (the 263-byte area, 4-byte memo block numbers, binary I, B as a
      // double) is Visual FoxPro's, and other programs read a table by its version byte: 0x02
      // would be taken for a FoxBASE table.
      return 0x30;
    case xBaseVII:
      return 0x04;
    default:
      return 0x03;
  }
}

}  // namespace

void VOvoFile::CheckCreateFields(const VOvoFieldDefs& fieldDefs, TXBaseVersion level) {
  CheckFieldCount(fieldDefs.Count());
  const TLevelSizes sizes = SizesOf(level);
  const bool fox = level == xFoxPro;
  for (int i = 0; i < fieldDefs.Count(); ++i) {
    const VOvoFieldDef& def = fieldDefs.Items(i);
    const auto refuse = [&def](const std::string& why) {
      throw EDbfError(FormatMessage(STRING_INVALID_FIELD_DEF, {def.FieldName(), why}));
    };
    // Open reads a name up to its first NUL and takes a descriptor starting with 0x0D for the
    // terminator; control characters have no place in a name anyway.
    const std::string& name = def.FieldName();
    if (name.empty() || std::any_of(name.begin(), name.end(),
                                    [](char c) { return static_cast<uint8_t>(c) < 0x20; }))
      refuse("a field name must be given, without control characters");
    const char letter = def.NativeFieldType();
    // Open gives a letter without dataset type no field.
    if (letter == 0 || def.FieldType() == ftUnknown) refuse("the field has no type");
    // Only level 7 tables keep the counter a new record takes its value from.
    if (letter == '+' && level != xBaseVII) refuse("auto-increment fields need table level 7");
    // A new FoxPro table is a Visual FoxPro one, whose memo fields hold 4-byte block numbers;
    // FoxPro 2's 10 digits would be misread by other programs.
    if (fox && (letter == 'M' || letter == 'G') && def.Size() != 4)
      refuse("a memo field of a FoxPro table holds a 4-byte block number, not " +
             std::to_string(def.Size()) + " bytes");
    const int32_t minimum = std::max<int32_t>(1, RawEncodingSize(def, level));
    if (def.Size() < minimum)
      refuse("its length is " + std::to_string(def.Size()) + ", and a " +
             std::string(1, letter) + " field needs at least " + std::to_string(minimum));
    // The descriptor keeps the length and the decimals in a byte each (a FoxPro C field its
    // length in both).
    const int32_t maximum = fox && letter == 'C' ? 0xFFFF : 0xFF;
    if (def.Size() > maximum || def.Precision() < 0 || def.Precision() > 0xFF)
      refuse("its length " + std::to_string(def.Size()) + " or decimals " +
             std::to_string(def.Precision()) + " do not fit its descriptor");
  }
  const int64_t headerSize =
      static_cast<int64_t>(fieldDefs.Count()) * sizes.Descriptor + sizes.Header + 1 + sizes.Extra;
  int64_t recordSize = 1;
  for (int i = 0; i < fieldDefs.Count(); ++i) recordSize += fieldDefs.Items(i).Size();
  if (headerSize > 0xFFFF || recordSize > 0xFFFF)
    throw EDbfError(FormatMessage(STRING_TABLE_TOO_LARGE, {headerSize, recordSize}));
}

void VOvoFile::FinishCreate(VOvoFieldDefs& fieldDefs, int32_t memoSize) {
  const TXBaseVersion level = FDbfVersion;
  // A list that would leave a file nobody can open is refused before anything is written.
  CheckCreateFields(fieldDefs, level);
  const TLevelSizes sizes = SizesOf(level);
  const bool fox = level == xFoxPro;
  const bool level7 = level == xBaseVII;

  std::exception_ptr failure;
  try {
    SetRecordCount(0);

    // Language: id 0 takes the default for new tables.
    if (FFileLangId == 0) FFileLangId = DbfGlobals().DefaultCreateLangId();
    FFileCodePage = LANGID_TO_CODEPAGE[FFileLangId];
    const uint32_t locale = LANGID_TO_LOCALE[FFileLangId];
    FUseCodePage = FFileCodePage;

    // The fixed part; descriptor i (1-based) is "record" i while they are written.
    SetHeaderSize(sizes.Header);
    SetRecordSize(sizes.Descriptor);
    std::fill(FHeader.begin(), FHeader.end(), uint8_t{0});
    FHeader[DBF_HDR_VERSION] = VersionByteOf(level);
    if (level7) {
      const std::string name = ConstructLangName(FFileCodePage, locale, false);
      const size_t n = std::min<size_t>(name.size(), DBF_HDR_LANGNAME_SIZE - 1);
      std::memcpy(&FHeader[DBF_HDR_LANGNAME], name.data(), n);
    } else {
      FHeader[DBF_HDR_LANGID] = level == xBaseIII ? 0 : FFileLangId;
    }

    FFieldDefs.Clear();
    FLockField = nullptr;
    FNullField = nullptr;
    FAutoIncPresent = false;
    int32_t offset = 1;
    bool hasBlob = false;
    std::vector<uint8_t> desc(static_cast<size_t>(sizes.Descriptor));
    for (int i = 0; i < fieldDefs.Count(); ++i) {
      VOvoFieldDef& src = fieldDefs.Items(i);
      src.SetFieldName(UpperFieldName(src.FieldName()));
      src.SetOffset(offset);
      const char letter = src.NativeFieldType();
      hasBlob = hasBlob || VOvoFieldDef::IsBlobLetter(letter, level);
      int32_t length = src.Size();
      int32_t decimals = src.Precision();
      if (fox && letter == 'C') {
        decimals = src.Size() / 256;
        length = src.Size() % 256;
      }
      // A new `+` field counts from 1 (a counter of 0 would hand out 0 first).
      const uint32_t autoInc = letter == '+' && src.AutoInc() == 0 ? 1 : src.AutoInc();

      std::fill(desc.begin(), desc.end(), uint8_t{0});
      const std::string& name = src.FieldName();
      if (level7) {
        std::memcpy(desc.data(), name.data(), std::min<size_t>(name.size(), 31));
        desc[32] = static_cast<uint8_t>(letter);
        desc[33] = static_cast<uint8_t>(length);
        desc[34] = static_cast<uint8_t>(decimals);
        StoreLE32(&desc[FIELDDESCVII_AUTOINCOFFSET], autoInc);
      } else {
        std::memcpy(desc.data(), name.data(), std::min<size_t>(name.size(), 10));
        desc[11] = static_cast<uint8_t>(letter);
        if (fox) StoreLE32(&desc[12], static_cast<uint32_t>(offset));
        desc[16] = static_cast<uint8_t>(length);
        desc[17] = static_cast<uint8_t>(decimals);
      }

      VOvoFieldDef& def = FFieldDefs.AddFieldDef();
      def.Assign(src);
      def.SetStoredSize(src.Size());
      def.SetOffset(offset);
      def.SetAutoInc(level7 ? autoInc : 0);
      if (letter == '+' && level7) FAutoIncPresent = true;
      if (def.FieldName() == "_DBASELOCK" && letter == 'C' && def.Size() >= 8) {
        def.SetIsLockField(true);
        FLockField = &def;
        FLockUserLen =
            std::min<int32_t>(def.Size() - 8, static_cast<int32_t>(DbfGlobals().UserNameLen()));
      }
      WriteRecord(i + 1, desc.data());
      offset += std::max(src.Size(), 0);
    }

    const uint8_t terminator = DBF_TERMINATOR;
    WriteBlock(&terminator, 1,
               sizes.Header + static_cast<int64_t>(fieldDefs.Count()) * sizes.Descriptor);

    // A FoxPro version byte says nothing of the memo file.
    if (hasBlob && !fox) {
      uint8_t& version = FHeader[DBF_HDR_VERSION];
      version = static_cast<uint8_t>(version | (level == xBaseIII ? 0x80 : 0x88));
    }
    StoreLE16(&FHeader[DBF_HDR_RECORDSIZE], static_cast<uint16_t>(offset));
    StoreLE16(&FHeader[DBF_HDR_HEADERSIZE],
              static_cast<uint16_t>(fieldDefs.Count() * sizes.Descriptor + sizes.Header + 1 +
                                    sizes.Extra));
    TPagedFile::WriteHeader();
  } catch (...) {
    failure = std::current_exception();
  }

  // Also after a failure: the sizes from the prepared header, the whole header read back (the
  // FoxPro area past the end of the file reads as zeros), the date and the end-of-file byte.
  if (FHeaderSize >= DBF_HDR_SIZE_III) {
    const int32_t recordSize = LoadLE16(&FHeader[DBF_HDR_RECORDSIZE]);
    const int32_t headerSize = LoadLE16(&FHeader[DBF_HDR_HEADERSIZE]);
    SetRecordSize(recordSize);
    SetHeaderSize(headerSize);
    WriteHeader();
  }
  if (failure) std::rethrow_exception(failure);
  // The memo file (.dbt, or .fpt for FoxPro) with blocks of memoSize bytes.
  CreateMemoFile(memoSize);
}

}  // namespace ledra
