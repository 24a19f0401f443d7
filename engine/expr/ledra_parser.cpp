// The table-bound parser and its field variables. See ledra_parser.h for the contract.
#include "engine/expr/ledra_parser.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include "engine/expr/ledra_prscore_internal.h"
#include "engine/table/ledra_str.h"
#include "platform/codepage.h"

namespace ledra {

namespace {

using TByteMap = std::array<uint8_t, 256>;

// The byte-for-byte translation from one single-byte code page to another, built once per pair
// and kept for the life of the process; null when a byte table cannot express the translation
// (equal pages, a multi-byte page, a page this host cannot convert).
const uint8_t* ByteMapFor(int FromCodePage, int ToCodePage) {
  if (FromCodePage == ToCodePage || IsMultiByteCodePage(FromCodePage) ||
      IsMultiByteCodePage(ToCodePage) || !CodePageInstalled(FromCodePage) ||
      !CodePageInstalled(ToCodePage))
    return nullptr;
  static std::mutex guard;
  static std::map<std::pair<int, int>, std::unique_ptr<TByteMap>> registry;
  std::lock_guard<std::mutex> lock(guard);
  auto [it, added] = registry.try_emplace({FromCodePage, ToCodePage});
  if (added) {
    std::string all(256, '\0');
    for (size_t b = 0; b < 256; ++b) all[b] = static_cast<char>(b);
    const std::optional<std::string> out = ConvertCodePage(FromCodePage, ToCodePage, all);
    if (out && out->size() == all.size()) {
      auto map = std::make_unique<TByteMap>();
      for (size_t b = 0; b < 256; ++b) (*map)[b] = static_cast<uint8_t>((*out)[b]);
      it->second = std::move(map);
    }
  }
  return it->second ? it->second->data() : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Field variables

TFieldVar::TFieldVar(const VOvoFieldDef& AFieldDef, const VOvoFile& ADbfFile)
    : FFieldDef(&AFieldDef), FDbfFile(&ADbfFile), FFieldName(AFieldDef.FieldName()) {}

TStringFieldVar::TStringFieldVar(const VOvoFieldDef& AFieldDef, const VOvoFile& ADbfFile,
                                 int AWorkingCodePage)
    : TFieldVar(AFieldDef, ADbfFile),
      FSize(AFieldDef.StoredSize() > 0 ? AFieldDef.StoredSize() : 0),
      FFromCodePage(ADbfFile.UseCodePage()),
      FToCodePage(AWorkingCodePage) {
  FByteMap = ByteMapFor(FFromCodePage, FToCodePage);
}

void TStringFieldVar::SetExprWord(TExprWord* NewExprWord) {
  TFieldVar::SetExprWord(NewExprWord);
  UpdateExprWord();
}

void TStringFieldVar::UpdateExprWord() {
  if (FExprWord != nullptr) FExprWord->SetFixedLen(FMode == smAnsiTrim ? -1 : FSize);
}

void TStringFieldVar::SetMode(TStringFieldMode NewMode) {
  if (NewMode == FMode) return;
  FMode = NewMode;
  if (FMode != smRaw) {
    // Room for a translation that takes up to three bytes per character, and the 0 byte.
    if (!FBuffer) FBuffer = std::make_unique<char[]>(3 * static_cast<size_t>(FSize) + 1);
    FFieldVal = FBuffer.get();
  } else {
    FBuffer.reset();
    FFieldVal = nullptr;
  }
  UpdateExprWord();
}

void TStringFieldVar::Refresh(const uint8_t* Buffer) {
  const char* src = reinterpret_cast<const char*>(Buffer) + FFieldDef->Offset();
  if (FMode == smRaw) {
    FFieldVal = src;
    return;
  }
  int32_t length = FSize;
  if (FMode == smAnsiTrim)
    while (length > 0 && src[length - 1] == ' ') --length;
  char* out = FBuffer.get();
  const auto n = static_cast<size_t>(length);
  size_t written = n;
  if (FByteMap != nullptr) {
    for (size_t i = 0; i < n; ++i)
      out[i] = static_cast<char>(FByteMap[static_cast<uint8_t>(src[i])]);
  } else if (FFromCodePage != FToCodePage &&
             (IsMultiByteCodePage(FFromCodePage) || IsMultiByteCodePage(FToCodePage))) {
    // A multi-byte page on either side: the text is converted as a whole (and may change length).
    const std::optional<std::string> converted =
        ConvertCodePage(FFromCodePage, FToCodePage, std::string_view(src, n));
    if (converted) {
      const size_t room = 3 * static_cast<size_t>(FSize);
      written = converted->size() < room ? converted->size() : room;
      std::memcpy(out, converted->data(), written);
    } else {
      std::memcpy(out, src, n);
    }
  } else {
    // Equal pages, or a page this host cannot convert: the bytes as they are.
    std::memcpy(out, src, n);
  }
  if (FMode == smAnsi && written < static_cast<size_t>(FSize)) {
    // The word reads exactly the field's size: a translation that came out shorter is padded
    // with blanks as the field itself is, never with leftovers of an earlier record.
    std::memset(out + written, ' ', static_cast<size_t>(FSize) - written);
    written = static_cast<size_t>(FSize);
  }
  out[written] = '\0';
  FFieldVal = out;
}

void TBooleanFieldVar::Refresh(const uint8_t* Buffer) {
  uint16_t value = 0;
  const bool present = FDbfFile->GetFieldDataFromDef(*FFieldDef, ftBoolean, Buffer, &value, false);
  FFieldVal = present && value != 0;
}

void TFloatFieldVar::Refresh(const uint8_t* Buffer) {
  double value = 0.0;
  // A 64-bit integer field (in a parser's float form) is read as the number's double.
  const TFieldType form = FFieldDef->FieldType() == ftLargeint ? ftFloat : FFieldDef->FieldType();
  const bool present = FDbfFile->GetFieldDataFromDef(*FFieldDef, form, Buffer, &value, false);
  FFieldVal = present ? value : 0.0;
}

void TIntegerFieldVar::Refresh(const uint8_t* Buffer) {
  FFieldVal = 0;
  if (FFieldDef->FieldType() == ftSmallint) {
    int16_t value = 0;
    if (FDbfFile->GetFieldDataFromDef(*FFieldDef, ftSmallint, Buffer, &value, false))
      FFieldVal = value;
    return;
  }
  int32_t value = 0;
  if (FDbfFile->GetFieldDataFromDef(*FFieldDef, FFieldDef->FieldType(), Buffer, &value, false))
    FFieldVal = value;
}

TLargeIntFieldVar::TLargeIntFieldVar(const VOvoFieldDef& AFieldDef, const VOvoFile& ADbfFile)
    : TFieldVar(AFieldDef, ADbfFile), FWide(AFieldDef.StoredSize() >= 19) {}

void TLargeIntFieldVar::Refresh(const uint8_t* Buffer) {
  int64_t value = 0;
  const bool present = FDbfFile->GetFieldDataFromDef(*FFieldDef, ftLargeint, Buffer, &value, false);
  FFieldVal = present ? value : 0;
  FBeyond = false;
  // The int64 form reads a number it cannot hold as 0.
  if (!present || value != 0 || !FWide) return;
  double number = 0.0;
  if (!FDbfFile->GetFieldDataFromDef(*FFieldDef, ftFloat, Buffer, &number, false)) return;
  // Past the range on either side (a number that rounds to -2^63 is past it too: the int64 form
  // reads -2^63 itself).
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (number >= kTwoTo63) {
    FBeyond = true;
    FFieldVal = std::numeric_limits<int64_t>::max();
  } else if (number <= -kTwoTo63) {
    FBeyond = true;
    FFieldVal = std::numeric_limits<int64_t>::min();
  }
}

void TDateTimeFieldVar::Refresh(const uint8_t* Buffer) {
  double value = 0.0;
  const bool present = FDbfFile->GetFieldDataFromDef(*FFieldDef, ftDateTime, Buffer, &value, false);
  FFieldVal.DateTime = present ? value : 0.0;
}

// ---------------------------------------------------------------------------------------------
// The parser

VOvoParser::VOvoParser(VOvoFile* ADbfFile) : FDbfFile(ADbfFile) {
  UpdateWorkingCodePage();
  FillExpressList();
}

VOvoParser::~VOvoParser() { ClearExpressions(); }

// The table's own code page, so that every character a field holds reaches the expression as
// itself: translated into another page, characters that page lacks would all become '?' and
// compare equal to each other and to a literal '?'. A page this host cannot convert gives the
// host's ANSI page (the field's bytes then pass as they are).
void VOvoParser::UpdateWorkingCodePage() {
  const int tableCodePage = FDbfFile != nullptr ? FDbfFile->UseCodePage() : 0;
  SetWorkingCodePage(tableCodePage != 0 && CodePageInstalled(tableCodePage) ? tableCodePage
                                                                            : HostAnsiCodePage());
}

void VOvoParser::SetDbfFile(VOvoFile* ADbfFile) {
  ClearExpressions();
  FDbfFile = ADbfFile;
  UpdateWorkingCodePage();
}

void VOvoParser::FillExpressList() {
  const std::string text = FCurrentExpression;
  ClearExpressions();
  FWordsList.Clear();
  AddDbfWords(FCaseInsensitive, FPartialMatch);
  if (!text.empty()) ParseExpression(text);
}

void VOvoParser::ClearExpressions() {
  TCustomExpressionParser::ClearExpressions();
  for (TFieldVarEntry& entry : FFieldVarList) {
    if (entry.Var->ExprWord() != nullptr) RemoveVariable(entry.Var->ExprWord());
  }
  FFieldVarList.clear();
  FWideVars.clear();
  FBeyondForms.clear();
  FIsExpression = false;
  FFieldType = etUnknown;
  FCurrentExpression.clear();
}

const VOvoFieldDef* VOvoParser::GetVariableInfo(const std::string& VarName) const {
  return FDbfFile != nullptr ? FDbfFile->GetFieldInfo(VarName) : nullptr;
}

void VOvoParser::RaiseUnknownName(const std::string& VarName) const {
  throw EDbfError(FormatMessage(STRING_UNKNOWN_FUNCTION_OR_FIELD, {TextForMessage(VarName)}));
}

void VOvoParser::HandleUnknownVariable(const std::string& VarName) {
  const VOvoFieldDef* def = GetVariableInfo(VarName);
  if (def == nullptr) {
    // A word of the language reaches here when its arguments fit none of its forms (a function
    // written without brackets, an operator between operands it does not take): no field is
    // meant, and "unknown" would mislead.
    int32_t index = 0;
    if (FWordsList.Search(VarName, index))
      throw EParserException("The arguments of '" + TextForMessage(VarName) +
                             "' fit none of its forms");
    RaiseUnknownName(VarName);
  }
  // Room first, so that a word once defined always has its variable in the list.
  FFieldVarList.reserve(FFieldVarList.size() + 1);
  std::unique_ptr<TFieldVar> var;
  TExprWord* word = nullptr;
  switch (def->FieldType()) {
    case ftString: {
      auto text = std::make_unique<TStringFieldVar>(*def, *FDbfFile, WorkingCodePage());
      word = DefineStringVariable(VarName, static_cast<const char* const*>(text->GetFieldVal()));
      text->SetExprWord(word);
      text->SetMode(FStringFieldMode);
      var = std::move(text);
      break;
    }
    case ftBoolean:
      var = std::make_unique<TBooleanFieldVar>(*def, *FDbfFile);
      word = DefineBooleanVariable(VarName, static_cast<const bool*>(var->GetFieldVal()));
      break;
    case ftFloat:
      var = std::make_unique<TFloatFieldVar>(*def, *FDbfFile);
      word = DefineFloatVariable(VarName, static_cast<const double*>(var->GetFieldVal()));
      break;
    case ftSmallint:
    case ftInteger:
    case ftAutoInc:
      var = std::make_unique<TIntegerFieldVar>(*def, *FDbfFile);
      word = DefineIntegerVariable(VarName, static_cast<const int32_t*>(var->GetFieldVal()));
      break;
    case ftDate:
    case ftDateTime:
      var = std::make_unique<TDateTimeFieldVar>(*def, *FDbfFile);
      word = DefineDateTimeVariable(VarName, static_cast<const TDateTimeRec*>(var->GetFieldVal()));
      break;
    case ftLargeint:
      if (std::find(FAsFloat.begin(), FAsFloat.end(), def) != FAsFloat.end()) {
        var = std::make_unique<TFloatFieldVar>(*def, *FDbfFile);
        word = DefineFloatVariable(VarName, static_cast<const double*>(var->GetFieldVal()));
      } else {
        var = std::make_unique<TLargeIntFieldVar>(*def, *FDbfFile);
        word = DefineLargeIntVariable(VarName, static_cast<const int64_t*>(var->GetFieldVal()));
      }
      break;
    default:
      throw EDbfError(FormatMessage(STRING_INDEX_BASED_ON_INVALID_FIELD, {TextForMessage(VarName)}));
  }
  if (var->ExprWord() == nullptr) var->SetExprWord(word);
  FFieldVarList.push_back({VarName, std::move(var)});
}

void VOvoParser::ParseExpression(const std::string& AExpression) {
  ClearExpressions();
  if (AExpression.empty()) return;
  UpdateWorkingCodePage();
  try {
    FIsExpression = GetVariableInfo(AExpression) == nullptr;
    if (FIsExpression) {
      CompileExpression(AExpression);
    } else {
      HandleUnknownVariable(AExpression);
      FFieldType = FFieldVarList.back().Var->GetFieldType();
    }
    ValidateExpression(AExpression);
  } catch (...) {
    ClearExpressions();
    throw;
  }
  FCurrentExpression = AExpression;
  for (const TFieldVarEntry& entry : FFieldVarList)
    if (const auto* large = dynamic_cast<const TLargeIntFieldVar*>(entry.Var.get()))
      if (large->Wide()) FWideVars.push_back(large);
}

VOvoParser* VOvoParser::BeyondForm(uint64_t Beyond) {
  for (const auto& [mask, form] : FBeyondForms)
    if (mask == Beyond) return form.get();
  auto form = std::make_unique<VOvoParser>(FDbfFile);
  for (size_t i = 0; i < FWideVars.size() && i < 64; ++i)
    if ((Beyond >> i) & 1u) form->FAsFloat.push_back(&FWideVars[i]->FieldDef());
  form->SetCaseInsensitive(FCaseInsensitive);
  form->SetPartialMatch(FPartialMatch);
  form->SetStringFieldMode(FStringFieldMode);
  try {
    form->ParseExpression(FCurrentExpression);
  } catch (const EParserException&) {
    form.reset();  // no float form (an operation only integers have): the nearest int64 it is
  } catch (const EDbfError&) {
    form.reset();
  }
  // A result read as an int64 (the field alone, N + 1) cannot carry a float; it keeps the
  // nearest int64.
  if (form && form->GetResultType() != GetResultType()) form.reset();
  FBeyondForms.emplace_back(Beyond, std::move(form));
  return FBeyondForms.back().second.get();
}

void VOvoParser::ValidateExpression(const std::string&) {}

const char* VOvoParser::ExtractFromBuffer(const uint8_t* Buffer) {
  if (FCurrentExpression.empty()) return nullptr;
  for (TFieldVarEntry& entry : FFieldVarList) entry.Var->Refresh(Buffer);
  if (!FWideVars.empty()) {
    uint64_t beyond = 0;
    for (size_t i = 0; i < FWideVars.size() && i < 64; ++i)
      if (FWideVars[i]->Beyond()) beyond |= uint64_t{1} << i;
    if (beyond != 0)
      if (VOvoParser* form = BeyondForm(beyond)) return form->ExtractFromBuffer(Buffer);
  }
  if (FIsExpression) {
    EvaluateCurrent();
    return ExpResult();
  }
  const void* value = FFieldVarList.front().Var->GetFieldVal();
  if (FFieldType == etString) return *static_cast<const char* const*>(value);
  return static_cast<const char*>(value);
}

TExpressionType VOvoParser::GetResultType() const {
  if (FCurrentExpression.empty()) return etUnknown;
  return FIsExpression ? TCustomExpressionParser::GetResultType() : FFieldType;
}

int32_t VOvoParser::ResultLen() const {
  switch (GetResultType()) {
    case etInteger:
      return 4;
    case etBoolean:
      return 1;
    case etFloat:
    case etDateTime:
      return 8;
    case etString:
      if (!FIsExpression) {
        const auto* text = dynamic_cast<const TStringFieldVar*>(FFieldVarList.front().Var.get());
        if (text != nullptr && text->Mode() != smAnsiTrim) return text->FieldDef().StoredSize();
      }
      return -1;
    default:
      return -1;
  }
}

void VOvoParser::SetCaseInsensitive(bool NewInsensitive) {
  if (NewInsensitive == FCaseInsensitive) return;
  FCaseInsensitive = NewInsensitive;
  FillExpressList();
}

void VOvoParser::SetPartialMatch(bool NewPartialMatch) {
  if (NewPartialMatch == FPartialMatch) return;
  FPartialMatch = NewPartialMatch;
  FillExpressList();
}

void VOvoParser::SetStringFieldMode(TStringFieldMode NewMode) {
  if (NewMode == FStringFieldMode) return;
  FStringFieldMode = NewMode;
  for (TFieldVarEntry& entry : FFieldVarList)
    if (auto* text = dynamic_cast<TStringFieldVar*>(entry.Var.get())) text->SetMode(NewMode);
  for (auto& entry : FBeyondForms)
    if (entry.second) entry.second->SetStringFieldMode(NewMode);
}

}  // namespace ledra
