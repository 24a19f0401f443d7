/*
 * Builds DBF table images byte by byte for fixtures, and handles the temporary files they are
 * written to. The setters only record choices and return the builder for chaining, while Row and
 * RawRecord queue record bytes. Build assembles everything in one pass: the fixed header, one
 * descriptor per field, an optional terminator, the extra bytes, the records and an optional end
 * byte. Level7 and FoxPro are both read from the version byte and decide header and descriptor
 * sizes and where lengths and offsets go. The record count, header size and record size words hold
 * the computed values unless an override was set.
 */
#include "tests/support/dbf_builder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace ledra::test {

TTableBuilder& TTableBuilder::LangId(uint8_t id) {
  FLangId = id;
  return *this;
}
TTableBuilder& TTableBuilder::LangName(std::string name) {
  FLangName = std::move(name);
  return *this;
}
TTableBuilder& TTableBuilder::MdxFlag(uint8_t flag) {
  FMdxFlag = flag;
  return *this;
}
TTableBuilder& TTableBuilder::Date(uint8_t yy, uint8_t mm, uint8_t dd) {
  FDate[0] = yy;
  FDate[1] = mm;
  FDate[2] = dd;
  return *this;
}
TTableBuilder& TTableBuilder::Field(std::string name, char type, int length, int decimals,
                                uint8_t flags, uint32_t autoInc) {
  FFields.push_back({std::move(name), type, length, decimals, flags, autoInc});
  return *this;
}
TTableBuilder& TTableBuilder::Extra(TBytes bytes) {
  FExtra = std::move(bytes);
  return *this;
}
TTableBuilder& TTableBuilder::NoTerminator() {
  FTerminator = false;
  return *this;
}
TTableBuilder& TTableBuilder::NoEof() {
  FEof = false;
  return *this;
}
// Only the count word changes; every queued record is still written, so a count that disagrees
// with the file size can be built.
TTableBuilder& TTableBuilder::HeaderCount(int32_t count) {
  FHasCount = true;
  FCount = count;
  return *this;
}
TTableBuilder& TTableBuilder::HeaderSize(uint16_t size) {
  FHeaderSize = size;
  return *this;
}
TTableBuilder& TTableBuilder::RecordSize(uint16_t size) {
  FRecordSize = size;
  return *this;
}

// Either the low three bits or the masked byte decides: 0x30 and 0x31 match the mask, 0xF5 has low
// bits 5 and 0x02 has low bits 2, while 0x03 (3) and 0x04 (4) match neither test.
bool TTableBuilder::FoxPro() const {
  int low = FVersion & 7;
  return low == 2 || low == 5 || (FVersion & 0xFE) == 0x30;
}

// For two fields at level 3 this gives 32 + 2 * 32 + 1 = 97; at level 7 one field gives 68 + 48 +
// 1 = 117. Extra bytes are added whether or not a terminator is written.
int TTableBuilder::HeaderBytes() const {
  int h = Level7() ? 68 : 32;
  int d = Level7() ? 48 : 32;
  return h + d * static_cast<int>(FFields.size()) + (FTerminator ? 1 : 0) +
         static_cast<int>(FExtra.size());
}

int TTableBuilder::RecordBytes() const {
  int size = 1;
  for (const auto& f : FFields) size += f.Length;
  return size;
}

// Each value fills its field exactly: longer values are cut and shorter ones blank-padded, and
// fields without a value become all blanks, so Row({}) gives one blank record.
TTableBuilder& TTableBuilder::Row(std::initializer_list<std::string_view> values, char deletion) {
  std::string rec(1, deletion);
  size_t i = 0;
  for (std::string_view v : values) {
    if (i >= FFields.size()) throw std::logic_error("more values than fields");
    std::string cell(v.substr(0, static_cast<size_t>(FFields[i].Length)));
    cell.resize(static_cast<size_t>(FFields[i].Length), ' ');
    rec += cell;
    ++i;
  }
  for (; i < FFields.size(); ++i) rec.append(static_cast<size_t>(FFields[i].Length), ' ');
  FRecords.push_back(std::move(rec));
  return *this;
}

TTableBuilder& TTableBuilder::RawRecord(std::string_view bytes) {
  FRecords.emplace_back(bytes);
  return *this;
}

TBytes TTableBuilder::Build() const {
  const bool level7 = Level7();
  const int h = level7 ? 68 : 32;
  const int d = level7 ? 48 : 32;
  TBytes out(static_cast<size_t>(h), 0);
  out[0] = FVersion;
  out[1] = FDate[0];
  out[2] = FDate[1];
  out[3] = FDate[2];
  int32_t count = FHasCount ? FCount : static_cast<int32_t>(FRecords.size());
  for (int i = 0; i < 4; ++i)
    out[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(count) >> (8 * i));
  // Without an override, both size words take the computed values; only their low 16 bits reach
  // the file.
  int hs = FHeaderSize >= 0 ? FHeaderSize : HeaderBytes();
  int rs = FRecordSize >= 0 ? FRecordSize : RecordBytes();
  out[8] = static_cast<uint8_t>(hs);
  out[9] = static_cast<uint8_t>(hs >> 8);
  out[10] = static_cast<uint8_t>(rs);
  out[11] = static_cast<uint8_t>(rs >> 8);
  out[28] = FMdxFlag;
  out[29] = FLangId;
  if (level7) std::memcpy(&out[32], FLangName.data(), std::min<size_t>(FLangName.size(), 32));

  int offset = 1;
  for (const auto& f : FFields) {
    TBytes desc(static_cast<size_t>(d), 0);
    // The name is copied as raw bytes, up to 11 or 32 of them, so an embedded NUL and whatever
    // follows it land in the descriptor as given.
    std::memcpy(desc.data(), f.Name.data(), std::min<size_t>(f.Name.size(), level7 ? 32 : 11));
    int length = f.Length, decimals = f.Decimals;
    // A FoxPro C field longer than 255 bytes stores its length over two bytes: 300 becomes
    // decimals 1 and length 44, since 1 * 256 + 44 = 300.
    if (FoxPro() && (f.Type == 'C' || f.Type == 'c') && length > 255) {
      decimals = length / 256;
      length = length % 256;
    }
    if (level7) {
      desc[32] = static_cast<uint8_t>(f.Type);
      desc[33] = static_cast<uint8_t>(length);
      desc[34] = static_cast<uint8_t>(decimals);
      for (int i = 0; i < 4; ++i)
        desc[42 + static_cast<size_t>(i)] = static_cast<uint8_t>(f.AutoInc >> (8 * i));
    } else {
      desc[11] = static_cast<uint8_t>(f.Type);
      if (FoxPro())
        for (int i = 0; i < 4; ++i)
          desc[12 + static_cast<size_t>(i)] =
              static_cast<uint8_t>(static_cast<uint32_t>(offset) >> (8 * i));
      desc[16] = static_cast<uint8_t>(length);
      desc[17] = static_cast<uint8_t>(decimals);
      desc[18] = f.Flags;
    }
    out.insert(out.end(), desc.begin(), desc.end());
    offset += f.Length;
  }
  if (FTerminator) out.push_back(0x0D);
  out.insert(out.end(), FExtra.begin(), FExtra.end());
  for (const auto& r : FRecords) out.insert(out.end(), r.begin(), r.end());
  if (FEof) out.push_back(0x1A);
  return out;
}

TTempDir::TTempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "ledra_table_XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  FPath = buf.data();
}

// The directory's owner first gets its rights back, so a test that took them away does not stop
// remove_all. Errors are collected in ec and ignored, so neither filesystem call throws from the
// destructor.
TTempDir::~TTempDir() {
  std::error_code ec;
  std::filesystem::permissions(FPath, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(FPath, ec);
}

void WriteBytes(const std::string& path, const TBytes& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

TBytes ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  return TBytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void FlipByte(const std::string& path, int64_t offset, uint8_t value) {
  TBytes bytes = ReadBytes(path);
  // at() throws std::out_of_range for an offset past the end, before anything is written back.
  bytes.at(static_cast<size_t>(offset)) = value;
  WriteBytes(path, bytes);
}

void TruncateFile(const std::string& path, int64_t size) {
  std::filesystem::resize_file(path, static_cast<uintmax_t>(size));
}

TBytes Bytes(std::initializer_list<int> values) {
  TBytes out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

}  // namespace ledra::test
