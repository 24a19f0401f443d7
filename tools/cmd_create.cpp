// `ledra create TABLE --level 3|4|7|25 [--codepage N] FIELD:TYPE[:LEN[:DEC]] ...`
//
// TYPE is a native type letter of the level. Character and number fields need their length; the
// other types have a fixed one (a length given for them must be that one). Names are checked
// before anything is written: letters, digits and '_' starting with a letter, at most 10
// characters (31 at level 7), each once. An existing file is never replaced.
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/table/ledra_dbffile.h"
#include "engine/table/ledra_lang.h"
#include "platform/codepage.h"
#include "platform/host.h"
#include "tools/cmd_edit.h"

namespace ledra::tool {

namespace {

int UsageError(const std::string& problem) { return tool::UsageError("create", problem); }

int Failure(const std::string& problem) {
  std::fprintf(stderr, "ledra: %s\n", problem.c_str());
  return 1;
}

// The letters each level's tables hold.
std::string LettersOf(TXBaseVersion level) {
  switch (level) {
    case xBaseIII:
      return "CNFDLM";
    case xBaseIV:
      return "CNFDLMBG";
    case xBaseVII:
      return "CNFDLMBGI+@O";
    default:
      // Only level 7 keeps the counter a `+` field is filled from.
      return "CNFDLMBGITY";
  }
}

// A language driver of the code page: the host's language when it has one for that code page,
// else the first of the level's kind (FoxPro or dBase), else any.
uint8_t LangIdForCodePage(int codePage, bool isFoxPro) {
  const uint8_t preferred = ConstructLangId(codePage, HostDefaultLocaleId(), isFoxPro);
  if (preferred != 0 && LANGID_TO_CODEPAGE[preferred] == codePage) return preferred;
  uint8_t other = 0;
  for (int id = 1; id < 256; ++id) {
    if (LANGID_TO_CODEPAGE[static_cast<size_t>(id)] != codePage) continue;
    const bool foxId = id < 5 || id > 93;
    if (foxId == isFoxPro) return static_cast<uint8_t>(id);
    if (other == 0) other = static_cast<uint8_t>(id);
  }
  return other;
}

bool ParseInt(const std::string& text, int& value) {
  if (text.empty() || text.size() > 6) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// Parses FIELD:TYPE[:LEN[:DEC]] into def; returns an error text, empty when fine.
std::string ParseField(const std::string& spec, TXBaseVersion level, VOvoFieldDef& def) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t colon = spec.find(':', from);
    parts.push_back(
        spec.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  if (parts.size() < 2 || parts.size() > 4)
    return "field \"" + spec + "\": expected NAME:TYPE[:LEN[:DEC]]";
  const std::string& name = parts[0];
  const size_t maxName = level == xBaseVII ? 31 : 10;
  bool nameOk =
      !name.empty() && name.size() <= maxName && std::isalpha(static_cast<unsigned char>(name[0]));
  for (char c : name) nameOk = nameOk && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
  if (!nameOk)
    return "field \"" + spec + "\": a name is a letter, then letters, digits or '_', at most " +
           std::to_string(maxName) + " characters";
  if (parts[1].size() != 1) return "field \"" + spec + "\": the type is one letter";
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(parts[1][0])));
  if (LettersOf(level).find(letter) == std::string::npos)
    return "field \"" + spec + "\": type " + std::string(1, letter) + " is not one of " +
           LettersOf(level) + " at this level";
  int length = 0, decimals = 0;
  const bool hasLength = parts.size() >= 3;
  if (hasLength && !ParseInt(parts[2], length)) return "field \"" + spec + "\": bad length";
  if (parts.size() == 4 && !ParseInt(parts[3], decimals))
    return "field \"" + spec + "\": bad decimals";

  def.SetFieldName(name);
  def.SetNativeFieldType(letter);
  if (letter == 'C' || letter == 'N' || letter == 'F') {
    const int maxLength = letter != 'C' ? 20 : level == xFoxPro ? 65535 : 254;
    if (!hasLength || length < 1 || length > maxLength)
      return "field \"" + spec + "\": " + std::string(1, letter) + " needs a length from 1 to " +
             std::to_string(maxLength);
    if (letter == 'C' && decimals != 0) return "field \"" + spec + "\": C has no decimals";
    if (letter != 'C' && decimals > 0 && decimals > length - 2)
      return "field \"" + spec + "\": at most " + std::to_string(std::max(0, length - 2)) +
             " decimals in a field of length " + std::to_string(length);
    def.SetSize(length);
    def.SetPrecision(decimals);
  } else {
    // Fixed sizes: what the size rules give for the letter at this level.
    def.SetSize(0);
    def.SetPrecision(0);
    if ((letter == 'M' || letter == 'G') && level == xFoxPro) def.SetSize(4);
    if (letter == 'B' && level == xFoxPro) def.SetSize(8);  // a double in the record
    if ((hasLength && length != def.Size()) || (parts.size() == 4 && decimals != def.Precision()))
      return "field \"" + spec + "\": type " + std::string(1, letter) + " has length " +
             std::to_string(def.Size()) + " and " + std::to_string(def.Precision()) + " decimals";
  }
  return {};
}

}  // namespace

int RunCreate(const TArgs& args) {
  const std::string& table = args.Positional[0];
  const std::vector<std::string> specs(args.Positional.begin() + 1, args.Positional.end());
  int levelNumber = 0, codePage = 0;
  for (const char* option : {"--level", "--codepage"}) {
    if (!args.Has(option)) continue;
    int& target = std::string(option) == "--level" ? levelNumber : codePage;
    if (!ParseInt(args.Value(option), target))
      return UsageError(std::string(option) + ": not a number: " + args.Value(option));
  }
  TXBaseVersion level;
  switch (levelNumber) {
    case 3:
      level = xBaseIII;
      break;
    case 4:
      level = xBaseIV;
      break;
    case 7:
      level = xBaseVII;
      break;
    case 25:
      level = xFoxPro;
      break;
    default:
      return UsageError("--level must be 3, 4, 7 or 25");
  }
  if (specs.empty()) return UsageError("no fields given");

  uint8_t langId = 0;
  if (codePage != 0) {
    if (level == xBaseIII)
      return UsageError("--codepage needs --level 4 or higher: a dBase III table has no "
                        "language byte to record a code page in");
    langId = LangIdForCodePage(codePage, level == xFoxPro);
    if (langId == 0)
      return Failure("no language driver is known for code page " + std::to_string(codePage));
  }

  VOvoFieldDefs defs;
  defs.SetDbfVersion(level);
  for (const std::string& spec : specs) {
    VOvoFieldDef& def = defs.AddFieldDef();
    const std::string problem = ParseField(spec, level, def);
    if (!problem.empty()) return UsageError(problem);
    for (int i = 0; i + 1 < defs.Count(); ++i) {
      std::string a = defs.Items(i).FieldName(), b = def.FieldName();
      for (char& c : a) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      for (char& c : b) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (a == b) return UsageError("field " + def.FieldName() + " is given twice");
    }
  }
  VOvoFile::CheckCreateFields(defs, level);

  const std::string path = ExpandFileName(table);
  if (FileExists(path) || DirectoryExists(path)) return Failure(path + " exists already");
  VOvoFile file;
  file.SetFileName(path);
  file.SetMode(pfExclusiveCreate);
  file.SetDbfVersion(level);
  file.SetFileLangId(langId);
  try {
    file.Open();
    file.FinishCreate(defs, 512);
    file.Close();
  } catch (...) {
    // Nothing half-made stays behind.
    file.Close();
    DeleteFileAt(path);
    throw;
  }
  return 0;
}

}  // namespace ledra::tool
