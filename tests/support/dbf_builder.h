// Fixture helpers for table files: a DBF byte builder (header, descriptors, terminator, extra
// header bytes, records, end-of-file byte), each size word overridable so malformed files are one
// call away; and small file helpers (temporary directory, write, read, flip a byte, truncate).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace ledra::test {

using TBytes = std::vector<uint8_t>;

struct TTableFieldSpec {
  std::string Name;
  char Type;
  int Length;  // record length; a FoxPro C field above 255 is split into length/decimals
  int Decimals = 0;
  uint8_t Flags = 0;     // FoxPro field flags (0x02: nullable)
  uint32_t AutoInc = 0;  // level 7 next auto-increment value
};

class TTableBuilder {
 public:
  // Version byte 0x03 (level 3/4), 0x04/0x8C (level 7: 68-byte header, 48-byte descriptors),
  // 0x30/0x31/0xF5/0x02 (FoxPro: C lengths above 255 use the decimals byte).
  explicit TTableBuilder(uint8_t version = 0x03) : FVersion(version) {}

  TTableBuilder& LangId(uint8_t id);
  TTableBuilder& LangName(std::string name);  // level 7 bytes 32..63
  TTableBuilder& MdxFlag(uint8_t flag);
  TTableBuilder& Date(uint8_t yy, uint8_t mm, uint8_t dd);
  TTableBuilder& Field(std::string name, char type, int length, int decimals = 0, uint8_t flags = 0,
                     uint32_t autoInc = 0);
  // Bytes between the terminator and the first record (FoxPro's 263-byte area, level 7
  // properties); counted in the header size.
  TTableBuilder& Extra(TBytes bytes);
  TTableBuilder& NoTerminator();
  // A record from field values: deletion flag ' ', each value left-aligned and blank-padded to its
  // field's length (cut when longer). Raw binary values are passed at their exact length.
  TTableBuilder& Row(std::initializer_list<std::string_view> values, char deletion = ' ');
  // A record given byte for byte (deletion flag included), for partial records and odd sizes.
  TTableBuilder& RawRecord(std::string_view bytes);
  TTableBuilder& NoEof();
  TTableBuilder& HeaderCount(int32_t count);
  TTableBuilder& HeaderSize(uint16_t size);
  TTableBuilder& RecordSize(uint16_t size);

  bool Level7() const { return (FVersion & 7) == 4; }
  bool FoxPro() const;
  int HeaderBytes() const;  // computed header size
  int RecordBytes() const;  // computed record size
  TBytes Build() const;

 private:
  uint8_t FVersion;
  uint8_t FLangId = 0;
  uint8_t FMdxFlag = 0;
  uint8_t FDate[3] = {124, 1, 2};
  std::string FLangName;
  std::vector<TTableFieldSpec> FFields;
  TBytes FExtra;
  std::vector<std::string> FRecords;
  bool FTerminator = true;
  bool FEof = true;
  bool FHasCount = false;
  int32_t FCount = 0;
  int FHeaderSize = -1;
  int FRecordSize = -1;
};

// A fresh directory under the system's temporary directory, removed with the object.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& Path() const { return FPath; }
  std::string File(const std::string& name) const { return FPath + "/" + name; }

 private:
  std::string FPath;
};

void WriteBytes(const std::string& path, const TBytes& bytes);
TBytes ReadBytes(const std::string& path);
void FlipByte(const std::string& path, int64_t offset, uint8_t value);
void TruncateFile(const std::string& path, int64_t size);
TBytes Bytes(std::initializer_list<int> values);

}  // namespace ledra::test
