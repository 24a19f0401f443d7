// `ledra info`: what a table is made of, as text or JSON.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "engine/index/ledra_idxfile.h"
#include "engine/table/ledra_lang.h"
#include "framework/fieldtypes.h"
#include "tools/ledra_tool.h"

namespace ledra::tool {

namespace {

// The constant name of each language-driver id, taken from the constants themselves.
struct TLangName {
  uint8_t Id;
  const char* Name;
};
// LEDRA_LANG stringizes its argument, so each entry pairs a constant's value with that constant's
// own identifier text, and a name can never drift from its id.
#define LEDRA_LANG(id) \
  TLangName { id, #id }
// Searched in order by LangIdName, so if two constants share a value, the one listed first
// supplies the name.
constexpr TLangName kLangNames[] = {
    LEDRA_LANG(FOXLANGID_ENU_437),       LEDRA_LANG(FOXLANGID_INTL_850),
    LEDRA_LANG(FOXLANGID_WINDOWS_1252),  LEDRA_LANG(FOXLANGID_MAC_10000),
    LEDRA_LANG(DBFLANGID_DAN_865),       LEDRA_LANG(DBFLANGID_NLD_437),
    LEDRA_LANG(DBFLANGID_NLD_850),       LEDRA_LANG(DBFLANGID_FIN_437),
    LEDRA_LANG(DBFLANGID_FIN_850),       LEDRA_LANG(DBFLANGID_FRA_437),
    LEDRA_LANG(DBFLANGID_FRA_850),       LEDRA_LANG(DBFLANGID_DEU_437),
    LEDRA_LANG(DBFLANGID_DEU_850),       LEDRA_LANG(DBFLANGID_ITA_437),
    LEDRA_LANG(DBFLANGID_ITA_850),       LEDRA_LANG(DBFLANGID_JPN_932),
    LEDRA_LANG(DBFLANGID_ESP_850),       LEDRA_LANG(DBFLANGID_SVE_437),
    LEDRA_LANG(DBFLANGID_SVE_850),       LEDRA_LANG(DBFLANGID_NOR_865),
    LEDRA_LANG(DBFLANGID_ESP_437),       LEDRA_LANG(DBFLANGID_ENG_437),
    LEDRA_LANG(DBFLANGID_ENG_850),       LEDRA_LANG(DBFLANGID_ENU_437),
    LEDRA_LANG(DBFLANGID_FRC_863),       LEDRA_LANG(DBFLANGID_FRC_850),
    LEDRA_LANG(DBFLANGID_CSY_852),       LEDRA_LANG(DBFLANGID_CSY_867),
    LEDRA_LANG(DBFLANGID_HUN_852),       LEDRA_LANG(DBFLANGID_PLK_852),
    LEDRA_LANG(DBFLANGID_PTG_860),       LEDRA_LANG(DBFLANGID_PTB_850),
    LEDRA_LANG(DBFLANGID_RUS_866),       LEDRA_LANG(DBFLANGID_ENU_850),
    LEDRA_LANG(DBFLANGID_CHS_936),       LEDRA_LANG(DBFLANGID_KOR_949),
    LEDRA_LANG(DBFLANGID_CHT_950),       LEDRA_LANG(DBFLANGID_THA_874),
    LEDRA_LANG(DBFLANGID_JPN_DIC_932),   LEDRA_LANG(DBFLANGID_ASCII_1252),
    LEDRA_LANG(DBFLANGID_WEUROPE_1252),  LEDRA_LANG(DBFLANGID_SPANISH_1252),
    LEDRA_LANG(FOXLANGID_GERMAN_437),    LEDRA_LANG(FOXLANGID_NORDIC_437),
    LEDRA_LANG(FOXLANGID_NORDIC_850),    LEDRA_LANG(FOXLANGID_GERMAN_1252),
    LEDRA_LANG(FOXLANGID_NORDIC_1252),   LEDRA_LANG(FOXLANGID_EEUROPE_852),
    LEDRA_LANG(FOXLANGID_RUSSIA_866),    LEDRA_LANG(FOXLANGID_NORDIC_865),
    LEDRA_LANG(FOXLANGID_ICELAND_861),   LEDRA_LANG(FOXLANGID_CZECH_895),
    LEDRA_LANG(DBFLANGID_POL_620),       LEDRA_LANG(FOXLANGID_GREEK_737),
    LEDRA_LANG(FOXLANGID_TURKISH_857),   LEDRA_LANG(FOXLANGID_TAIWAN_950),
    LEDRA_LANG(FOXLANGID_KOREAN_949),    LEDRA_LANG(FOXLANGID_CHINESE_936),
    LEDRA_LANG(FOXLANGID_JAPAN_932),     LEDRA_LANG(FOXLANGID_THAI_874),
    LEDRA_LANG(FOXLANGID_HEBREW_1255),   LEDRA_LANG(FOXLANGID_ARABIC_1256),
    LEDRA_LANG(DBFLANGID_HEBREW),        LEDRA_LANG(DBFLANGID_ELL_437),
    LEDRA_LANG(DBFLANGID_SLO_852),       LEDRA_LANG(DBFLANGID_TRK_857),
    LEDRA_LANG(DBFLANGID_BUL_868),       LEDRA_LANG(FOXLANGID_RUSSIA_10007),
    LEDRA_LANG(FOXLANGID_EEUROPE_10029), LEDRA_LANG(FOXLANGID_GREEK_10006),
    LEDRA_LANG(FOXLANGID_CZECH_1250),    LEDRA_LANG(FOXLANGID_CZECH_850),
    LEDRA_LANG(FOXLANGID_EEUROPE_1250),  LEDRA_LANG(FOXLANGID_RUSSIA_1251),
    LEDRA_LANG(FOXLANGID_TURKISH_1254),  LEDRA_LANG(FOXLANGID_GREEK_1253),
};
#undef LEDRA_LANG

// nullptr for id 0 and ids the table does not list.
const char* LangIdName(uint8_t id) {
  // A linear scan where the first match wins; an id with no entry falls through to nullptr, which
  // the writers turn into "(none)", "(unknown)" or JSON null.
  for (const TLangName& entry : kLangNames) {
    if (entry.Id == id) return entry.Name;
  }
  return nullptr;
}

// Maps the table level that Collect stores to a label for both writers; any level not listed,
// including 0, reads "unknown".
const char* LevelName(int level) {
  switch (level) {
    case 3:
      return "dBase III";
    case 4:
      return "dBase IV";
    case 7:
      return "dBase VII";
    case LEDRA_TABLELEVEL_FOXPRO:
      return "FoxPro";
    default:
      return "unknown";
  }
}

// Only the low byte is printed, so 0x183 gives "0x83"; the eight-byte buffer holds the longest
// result "0xFF" and its terminator.
std::string Hex2(unsigned value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", value & 0xFFu);
  return buf;
}

// A type letter as text: itself when printable ASCII, else its byte value in hex.
std::string LetterText(char letter) {
  const auto byte = static_cast<unsigned char>(letter);
  // The range leaves out space (0x20), DEL and every control or high byte, so 'N' prints as "N"
  // while a zero byte prints as "0x00" and a space as "0x20".
  if (byte > 0x20 && byte < 0x7F) return std::string(1, letter);
  return Hex2(byte);
}

// A sibling file that shares the table's path but has another extension, reported by name and by
// whether it is there.
struct TCompanion {
  std::string Name;  // file name without directory
  bool Found = false;
};

TCompanion Companion(const std::string& tablePath, const std::string& ext) {
  TCompanion c;
  const std::string path = ChangeFileExt(tablePath, ext);
  c.Name = ExtractFileName(path);
  std::error_code ec;
  // The error_code overload never throws: a path that cannot be checked counts as not found, and
  // so does a directory of that name.
  c.Found = std::filesystem::is_regular_file(path, ec);
  return c;
}

// Everything both writers print, gathered by Collect while the table is open, so the table is
// closed before any output is written.
struct TInfo {
  std::string Path;
  int Level = 0;
  uint8_t Version = 0;          // as stored in the file
  uint8_t VersionInMemory = 0;  // the engine's copy: its memo flag follows the memo fields
  uint8_t LangId = 0;
  const char* LangName = nullptr;
  std::string DriverName;  // level 7 only
  bool HasDriverName = false;
  int CodePage = 0;      // the code page text is read in
  int FileCodePage = 0;  // the one the table names, 0 when none
  int32_t Records = 0;
  int32_t Deleted = 0;  // records flagged deleted; the others are live
  int32_t HeaderSize = 0;
  int32_t RecordSize = 0;
  std::string LastUpdate;
  TCompanion Memo;
  bool HasBlob = false;
  TCompanion Index;
  bool IndexFlag = false;
  // Collect clears this for FoxPro tables; the text writer then leaves the flag out and the JSON
  // writer prints null.
  bool IndexFlagUsed = true;
  struct TTagInfo {
    std::string Name, Expression;
    char KeyType;
    int32_t KeyLen;
    const char* Kind;  // "unique", "distinct" or "" (neither)
    bool Descending;
  };
  std::vector<TTagInfo> Tags;  // the production index's, when it is open
  struct TFieldInfo {
    std::string Name;
    std::string Letter;
    int32_t Length, Decimals;
    const char* TypeName;
  };
  std::vector<TFieldInfo> Fields;
};

// OpenTable returns the production-index flag through indexFlag; Collect keeps it only at levels
// that use that header byte.
TInfo Collect(const std::string& path) {
  bool indexFlag = false;
  std::unique_ptr<TToolTable> table = OpenTable(path, false, &indexFlag);
  VOvoFile& file = *table->DbfFile();
  TInfo info;
  info.Path = table->PhysicalTableName();
  info.Level = table->TableLevel();
  const uint8_t* header = file.Header();
  // Open sets or clears the memo flag in its copy of the header; the file keeps what was written.
  info.VersionInMemory = header[DBF_HDR_VERSION];
  // Version gets the in-memory byte first so it already holds a value before ReadBlock overwrites
  // it with the byte at offset 0 of the file.
  info.Version = info.VersionInMemory;
  file.ReadBlock(&info.Version, 1, 0);
  info.LangId = file.FileLangId();
  info.LangName = LangIdName(info.LangId);
  // Only level VII tables carry a language driver name, so HasDriverName decides whether that name
  // is printed or written as null.
  info.HasDriverName = file.DbfVersion() == xBaseVII;
  if (info.HasDriverName) info.DriverName = file.GetLanguageStr();
  info.CodePage = file.UseCodePage();
  info.FileCodePage = file.FileCodePage();
  info.Records = file.RecordCount();
  // Live and deleted: the deletion flag of every record (read through, in order).
  std::vector<uint8_t> record(static_cast<size_t>(std::max(1, file.RecordSize())));
  // Counting stops at the first record ReadRecord cannot return; records after it are not checked,
  // and because live is Records minus Deleted, they count as live.
  for (int32_t n = 1; n <= info.Records; ++n) {
    if (file.ReadRecord(n, record.data()) < 1) break;
    // A record is deleted only when its first byte is '*'; any other value there counts as live.
    if (record[0] == '*') ++info.Deleted;
  }
  info.HeaderSize = file.HeaderSize();
  info.RecordSize = file.RecordSize();
  char date[32];
  // The year byte counts from 1900 and the month and day bytes print as stored, unchecked, so an
  // all-zero date prints year 1900, month 00, day 00.
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", 1900 + header[DBF_HDR_DATE],
                header[DBF_HDR_DATE + 1], header[DBF_HDR_DATE + 2]);
  info.LastUpdate = date;
  // Fields kept in the memo file. Not HasBlob(): it counts B at every level, while a FoxPro B
  // field is a double held in the record.
  for (int i = 0; i < file.FieldDefs().Count(); ++i) {
    const TFieldType type = file.FieldDefs().Items(i).FieldType();
    if (type == ftMemo || type == ftBlob || type == ftDBaseOle) info.HasBlob = true;
  }
  // The memo extension comes from the file, while the index companion is always looked for as
  // .mdx, whatever the level.
  info.Memo = Companion(info.Path, file.GetMemoExt());
  info.Index = Companion(info.Path, ".mdx");
  // FoxPro keeps other table flags in that byte and never has a production .mdx.
  info.IndexFlagUsed = file.DbfVersion() != xFoxPro;
  // Where the byte means something else, the flag is reported as clear whatever OpenTable
  // returned.
  info.IndexFlag = info.IndexFlagUsed && indexFlag;
  // A production index that is not a TIndexFile casts to nullptr, which leaves Tags empty as if no
  // index were open.
  if (TIndexFile* mdx = file.ProductionIndex() != nullptr
                           ? dynamic_cast<TIndexFile*>(file.ProductionIndex())
                           : nullptr) {
    for (const std::string& name : mdx->GetIndexNames()) {
      // SetIndexName makes this tag the current one, and every getter below reads the current tag,
      // so it must run first on each pass.
      mdx->SetIndexName(name);
      const TIndexUniqueType unique = mdx->UniqueMode();
      // UniqueMode becomes one of three texts: iuDistinct gives "distinct", iuUnique gives
      // "unique", and anything else gives "".
      info.Tags.push_back({name, mdx->GetExpression(), mdx->GetKeyType(), mdx->GetKeyLen(),
                           unique == iuDistinct ? "distinct" : unique == iuUnique ? "unique" : "",
                           mdx->IsDescending()});
    }
  }
  for (int i = 0; i < file.FieldDefs().Count(); ++i) {
    const VOvoFieldDef& def = file.FieldDefs().Items(i);
    // The stored type letter goes through LetterText so a non-printable byte still shows, while
    // TypeName is the framework's name for the mapped type.
    info.Fields.push_back({TranslateToUtf8(file.UseCodePage(), def.FieldName()),
                           LetterText(def.NativeFieldType()), def.Size(), def.Precision(),
                           FieldTypeName(def.FieldType())});
  }
  // The table is closed here, so RunInfo writes only from the copy in TInfo.
  table->Close();
  return info;
}

void WriteText(std::string& out, const TInfo& info) {
  // Each label is padded to 14 columns, which lines up the values of every label used below, and
  // each value passes through AppendValidUtf8 before the newline.
  const auto line = [&out](const char* label, const std::string& value) {
    char pad[20];
    std::snprintf(pad, sizeof pad, "%-14s", label);
    out.append(pad);
    AppendValidUtf8(out, value);
    out.push_back('\n');
  };
  line("Table:", info.Path);
  line("Level:", std::to_string(info.Level) + " (" + LevelName(info.Level) + ")");
  std::string version = Hex2(info.Version);
  // The in-memory byte is shown only when it differs from the file's, with bit 0x80 read as the
  // memo flag: a file byte of 0x03 held in memory as 0x83 prints "0x03 (memo flag set in memory:
  // 0x83)".
  if (info.VersionInMemory != info.Version)
    version += std::string(" (memo flag ") + ((info.VersionInMemory & 0x80) != 0 ? "set" : "clear") +
               " in memory: " + Hex2(info.VersionInMemory) + ")";
  line("Version:", version);
  std::string lang = std::to_string(info.LangId);
  if (info.LangName != nullptr) {
    lang += std::string(" ") + info.LangName;
  } else {
    // A zero id prints "(none)" and a nonzero id missing from kLangNames prints "(unknown)".
    lang += info.LangId == 0 ? " (none)" : " (unknown)";
  }
  if (info.HasDriverName) lang += ", driver \"" + info.DriverName + "\"";
  line("Language:", lang);
  // A FileCodePage of 0 means the table names no code page, so the note says CodePage is the
  // host's default.
  line("Code page:",
       std::to_string(info.CodePage) +
           (info.FileCodePage == 0 ? " (the table names none; this host's default)" : ""));
  line("Records:", std::to_string(info.Records) + " (" + std::to_string(info.Records - info.Deleted) +
                       " live, " + std::to_string(info.Deleted) + " deleted)");
  line("Header size:", std::to_string(info.HeaderSize));
  line("Record size:", std::to_string(info.RecordSize));
  line("Last update:", info.LastUpdate);
  // With memo fields the memo file is always named, found or not; without them it is named only
  // when a stray one exists.
  if (info.HasBlob) {
    line("Memo file:", info.Memo.Name + (info.Memo.Found ? " (found)" : " (not found)"));
  } else {
    line("Memo file:", info.Memo.Found ? info.Memo.Name + " (found, but no memo fields)"
                                       : std::string("none (no memo fields)"));
  }
  std::string index = info.Index.Name + (info.Index.Found ? " (found)" : " (not found)");
  // At FoxPro level IndexFlagUsed is false, so this line states only whether the file was found.
  if (info.IndexFlagUsed) {
    index += info.IndexFlag ? ", production-index flag set" : ", production-index flag clear";
  }
  line("Index file:", index);
  if (!info.Tags.empty()) {
    out.append("Tags:\n");
    // The name and expression columns are at least 4 wide, padded to the longest entry plus two:
    // with tags "ID" and "CUSTNAME" the width is 8, so "ID" is followed by 8 spaces.
    size_t width = 4, exprWidth = 4;
    for (const auto& t : info.Tags) {
      width = std::max(width, t.Name.size());
      exprWidth = std::max(exprWidth, t.Expression.size());
    }
    for (const auto& t : info.Tags) {
      out.append("  " + t.Name + std::string(width + 2 - t.Name.size(), ' '));
      AppendValidUtf8(out, t.Expression);
      out.append(std::string(exprWidth + 2 - t.Expression.size(), ' '));
      char rest[64];
      // The key type letter is followed by the key length right-aligned in three places.
      std::snprintf(rest, sizeof rest, "%c %3d", t.KeyType, t.KeyLen);
      out.append(rest);
      // An empty Kind adds nothing, so a plain tag ends after its key length unless it is
      // descending.
      if (*t.Kind != 0) out.append(std::string("  ") + t.Kind);
      if (t.Descending) out.append("  descending");
      out.push_back('\n');
    }
  }
  out.append("Fields:\n");
  // The name column uses the same rule as the tags: at least 4, padded to the longest name plus
  // two, with lengths counted in bytes.
  size_t width = 4;
  for (const auto& f : info.Fields) width = std::max(width, f.Name.size());
  for (const auto& f : info.Fields) {
    out.append("  ");
    AppendValidUtf8(out, f.Name);
    out.append(width + 2 - f.Name.size(), ' ');
    char rest[96];
    // Letter is left-aligned in 4 places so a hex letter such as "0x00" still fits; length and
    // decimals are right-aligned in 5 and 3.
    std::snprintf(rest, sizeof rest, "%-4s %5d %3d  %s\n", f.Letter.c_str(), f.Length, f.Decimals,
                  f.TypeName);
    out.append(rest);
  }
}

void WriteJson(std::string& out, const TInfo& info) {
  // key writes the comma that separates it from the previous member, so only "table" is written by
  // hand, without a leading comma.
  const auto key = [&out](const char* name) {
    out.append(",\n  \"");
    out.append(name);
    out.append("\": ");
  };
  out.append("{\n  \"table\": ");
  AppendJsonString(out, info.Path);
  key("level");
  out.append(std::to_string(info.Level));
  key("level_name");
  AppendJsonString(out, LevelName(info.Level));
  key("version");
  AppendJsonString(out, Hex2(info.Version));
  key("version_in_memory");
  AppendJsonString(out, Hex2(info.VersionInMemory));
  key("language_id");
  out.append(std::to_string(info.LangId));
  key("language_name");
  if (info.LangName != nullptr) {
    AppendJsonString(out, info.LangName);
  } else {
    out.append("null");
  }
  key("language_driver");
  if (info.HasDriverName) {
    AppendJsonString(out, info.DriverName);
  } else {
    out.append("null");
  }
  key("code_page");
  out.append(std::to_string(info.CodePage));
  key("file_code_page");
  out.append(std::to_string(info.FileCodePage));
  key("records");
  out.append(std::to_string(info.Records));
  key("live_records");
  out.append(std::to_string(info.Records - info.Deleted));
  key("deleted_records");
  out.append(std::to_string(info.Deleted));
  key("header_size");
  out.append(std::to_string(info.HeaderSize));
  key("record_size");
  out.append(std::to_string(info.RecordSize));
  key("last_update");
  AppendJsonString(out, info.LastUpdate);
  key("memo_file");
  out.append("{\"name\": ");
  AppendJsonString(out, info.Memo.Name);
  out.append(info.Memo.Found ? ", \"found\": true" : ", \"found\": false");
  out.append(info.HasBlob ? ", \"memo_fields\": true}" : ", \"memo_fields\": false}");
  key("index_file");
  out.append("{\"name\": ");
  AppendJsonString(out, info.Index.Name);
  out.append(info.Index.Found ? ", \"found\": true}" : ", \"found\": false}");
  key("production_index_flag");
  // The three-way value is null where the level does not use the flag, otherwise the collected
  // flag as a boolean.
  out.append(!info.IndexFlagUsed ? "null" : info.IndexFlag ? "true" : "false");
  key("tags");
  out.append("[");
  for (size_t i = 0; i < info.Tags.size(); ++i) {
    const auto& t = info.Tags[i];
    // A comma goes before every tag but the first, so the array stays valid JSON for any number of
    // tags.
    out.append(i == 0 ? "\n    {\"name\": " : ",\n    {\"name\": ");
    AppendJsonString(out, t.Name);
    out.append(", \"expression\": ");
    AppendJsonString(out, t.Expression);
    out.append(", \"key_type\": ");
    AppendJsonString(out, std::string(1, t.KeyType));
    out.append(", \"key_length\": " + std::to_string(t.KeyLen));
    // Kind becomes two booleans; a tag that is neither unique nor distinct has both false.
    out.append(std::string(", \"unique\": ") + (std::string(t.Kind) == "unique" ? "true" : "false"));
    out.append(std::string(", \"distinct\": ") + (std::string(t.Kind) == "distinct" ? "true" : "false"));
    out.append(std::string(", \"descending\": ") + (t.Descending ? "true" : "false") + "}");
  }
  out.append(info.Tags.empty() ? "]" : "\n  ]");
  key("fields");
  out.append("[");
  for (size_t i = 0; i < info.Fields.size(); ++i) {
    const auto& f = info.Fields[i];
    out.append(i == 0 ? "\n    {\"name\": " : ",\n    {\"name\": ");
    AppendJsonString(out, f.Name);
    out.append(", \"type\": ");
    AppendJsonString(out, f.Letter);
    out.append(", \"length\": " + std::to_string(f.Length));
    out.append(", \"decimals\": " + std::to_string(f.Decimals));
    out.append(", \"field_type\": ");
    AppendJsonString(out, f.TypeName);
    out.push_back('}');
  }
  // An empty array closes on the same line; otherwise the closing bracket goes on its own indented
  // line.
  out.append(info.Fields.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

}  // namespace

// Collect runs to the end, table closed, before anything is written; the result is 0 on success
// and 1 when Finish reports that the output could not be written.
int RunInfo(const std::string& path, bool json) {
  const TInfo info = Collect(path);
  TOutput out(stdout);
  if (json) {
    WriteJson(out.Buffer(), info);
  } else {
    WriteText(out.Buffer(), info);
  }
  if (!out.Finish()) {
    std::fputs("ledra: cannot write the output\n", stderr);
    return 1;
  }
  return 0;
}

}  // namespace ledra::tool
