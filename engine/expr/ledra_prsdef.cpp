/*
 * Implements the word and buffer machinery the parser builds on. The writer of a node's result
 * grows the buffer of its slot by at least doubling, then rounding up to ArgAllocSize. Operand
 * procedures copy a word's value from Args[0] through that writer. Constructors turn scanned text
 * or folded values into constant and function words. The word list keeps its name order, its
 * short-name index and each word's FRefCount in step: Add counts a reference and indexes the short
 * name, and Clear and FreeItem undo both.
 */
#include "engine/expr/ledra_prsdef.h"

#include <cassert>
#include <charconv>
#include <cmath>

namespace ledra {

TExpressionType ExprCharToExprType(char ExprChar) {
  // Only capital letters are recognised: 'i' yields etUnknown, so a type spec must be written in
  // upper case.
  switch (ExprChar) {
    case 'I': return etInteger;
    case 'S': return etString;
    case 'B': return etBoolean;
    case 'L': return etLargeInt;
    case 'F': return etFloat;
    case 'D': return etDateTime;
    default: return etUnknown;
  }
}

// ---------------------------------------------------------------------------------------------
// TDynamicType

void TDynamicType::Grow(int32_t ASize) {
  // needed is the length already written plus the request: 40 bytes written and 10 asked for gives
  // 50.
  const int64_t needed = static_cast<int64_t>(*FMemoryPos - *FMemory) + ASize;
  if (ASize < 0 || needed >= MaxResultSize)
    throw EParserException("Expression result too large");
  // The hard cap is checked first, so an oversized result raises EParserException even when a
  // folding limit is set. Within the cap, passing FLimit throws EResultLimit before anything is
  // allocated.
  if (needed > FLimit) throw EResultLimit("Expression result too large");
  // At least double: a text built by many appends (a long concatenation, STR after STR into one
  // argument) then copies each byte a bounded number of times instead of once per append.
  int64_t target = 2 * static_cast<int64_t>(*FSize);
  // Example: capacity 64 with 40 used and 30 asked gives needed 70 and target 128, which Resize
  // then rounds to 160.
  if (target < needed) target = needed;
  // Near the cap, doubling is dropped and only the needed size is asked for.
  if (target >= MaxResultSize) target = needed;
  Resize(static_cast<int32_t>(target), false);
}

void TDynamicType::Resize(int32_t NewSize, bool Exact) {
  if (NewSize < 0 || NewSize >= MaxResultSize) throw EParserException("Expression result too large");
  // Rounds to the next multiple strictly above: 128 becomes 160 and 100 becomes 128, so there is
  // always spare room past NewSize.
  if (!Exact) NewSize = (NewSize / ArgAllocSize + 1) * ArgAllocSize;
  // Allocate first: when that fails the slot keeps its old buffer, position and capacity.
  auto block = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(NewSize));
  // When shrinking, only the first NewSize bytes survive.
  const int32_t keep = NewSize < *FSize ? NewSize : *FSize;
  if (keep > 0 && *FMemory != nullptr) std::memcpy(block.get(), *FMemory, static_cast<size_t>(keep));
  // The write position keeps its offset from the start, clamped to the new size. A slot with no
  // buffer yet starts at offset 0.
  ptrdiff_t offset = *FMemory != nullptr ? *FMemoryPos - *FMemory : 0;
  if (offset > NewSize) offset = NewSize;
  char* memory = block.get();
  *FBlock = std::move(block);  // releases the old block
  *FMemory = memory;
  *FMemoryPos = memory + offset;
  *FSize = NewSize;
}

// ---------------------------------------------------------------------------------------------
// Operand procedures

namespace {

void CopyFixed(PExpressionRec Param, int32_t Width) {
  // The value is copied raw from the word's storage to the write position, which does not move
  // (invariant 1).
  std::memcpy(Param->Res.FixedDest(Width), Param->Args[0], static_cast<size_t>(Width));
}

}  // namespace

void _FloatVariable(PExpressionRec Param) { CopyFixed(Param, 8); }
void _DateTimeVariable(PExpressionRec Param) { CopyFixed(Param, 8); }
void _LargeIntVariable(PExpressionRec Param) { CopyFixed(Param, 8); }
void _IntegerVariable(PExpressionRec Param) { CopyFixed(Param, 4); }
void _BooleanVariable(PExpressionRec Param) { CopyFixed(Param, 1); }

void _StringConstant(PExpressionRec Param) {
  // A constant's storage is its own 0-terminated text, so its length is taken up to the first 0
  // byte.
  const char* text = Param->Args[0];
  Param->Res.Append(text, static_cast<int32_t>(std::strlen(text)));
}

void _StringVariable(PExpressionRec Param) {
  const char* text;
  // Args[0] holds the address of a text pointer, not the text. The pointer is read anew at each
  // evaluation, so the owner can move its text between evaluations.
  std::memcpy(&text, Param->Args[0], sizeof text);
  int32_t length = -1;
  // Args[1] is the word's LenAsPointer. When it is absent the length stays -1 and the text is read
  // up to its 0 byte.
  if (Param->Args[1] != nullptr) std::memcpy(&length, Param->Args[1], sizeof length);
  if (text == nullptr) {
    // Appending zero bytes still writes the 0 byte, so the result reads as an empty text.
    Param->Res.Append("", 0);
    return;
  }
  if (length < 0) length = static_cast<int32_t>(std::strlen(text));
  Param->Res.Append(text, length);
}

// ---------------------------------------------------------------------------------------------
// Words

const std::string& TExprWord::EmptyText() {
  static const std::string empty;
  return empty;
}

bool TExprWord::IsVariable() const {
  // This is decided by the operation pointer alone, so constants count too: the numeric constants
  // share the variable procedures, and string constants run _StringConstant.
  return FExprFunc == _StringVariable || FExprFunc == _StringConstant ||
         FExprFunc == _FloatVariable || FExprFunc == _IntegerVariable ||
         FExprFunc == _LargeIntVariable || FExprFunc == _DateTimeVariable ||
         FExprFunc == _BooleanVariable;
}

namespace {

double TextToDouble(const std::string& AValue) {
  // An empty text is 0.0 rather than an error.
  if (AValue.empty()) return 0.0;
  double value = 0.0;
  const char* first = AValue.data();
  const char* last = first + AValue.size();
  // from_chars ignores the locale, so '.' is always the decimal point; it accepts no leading
  // whitespace or '+'.
  const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range)
    throw EParserException("'" + AValue + "' is out of the range of a floating point value");
  // Text left after the number (for '1.5x', end stops at 'x') is rejected. So are 'inf' and 'nan',
  // which parse but are not finite.
  if (ec != std::errc() || end != last || !std::isfinite(value))
    throw EParserException("'" + AValue + "' is not a valid floating point value");
  return value;
}

}  // namespace

TFloatConstant::TFloatConstant(std::string AName, const std::string& AValue)
    : TConstant(std::move(AName), etFloat, _FloatVariable), FValue(TextToDouble(AValue)) {}

TFloatConstant::TFloatConstant(std::string AName, double AValue)
    : TConstant(std::move(AName), etFloat, _FloatVariable), FValue(AValue) {}

std::unique_ptr<TFloatConstant> TFloatConstant::CreateAsDouble(std::string AName, double AValue) {
  // Plain new is used because this constructor is private, which make_unique cannot reach.
  return std::unique_ptr<TFloatConstant>(new TFloatConstant(std::move(AName), AValue));
}

namespace {

std::string Unquoted(const std::string& AValue) {
  const size_t n = AValue.size();
  // 'ab' gives ab, but 'ab" with unequal ends is kept whole, quotes included.
  if (n >= 2 && AValue[0] == AValue[n - 1] && (AValue[0] == '\'' || AValue[0] == '"'))
    return AValue.substr(1, n - 2);
  // A lone quote character gives an empty text.
  if (n == 1 && (AValue[0] == '\'' || AValue[0] == '"')) return std::string();
  return AValue;
}

}  // namespace

namespace {

// A block holding Text and a 0 byte after it.
std::unique_ptr<char[]> TextBlock(std::string_view Text) {
  // The bytes start uninitialised; the copy and the 0 byte written below cover all of them.
  auto block = std::make_unique_for_overwrite<char[]>(Text.size() + 1);
  if (!Text.empty()) std::memcpy(block.get(), Text.data(), Text.size());
  block[Text.size()] = '\0';
  return block;
}

}  // namespace

TStringConstant::TStringConstant(const std::string& AValue)
    : TStringConstant(AValue, nullptr, 0) {
  // The delegated constructor leaves a null block, which is filled here. The name keeps the
  // quotes, while the value drops them.
  const std::string value = Unquoted(AValue);
  FText = TextBlock(value);
  FLength = value.size();
}

TStringConstant::TStringConstant(std::string AName, std::unique_ptr<char[]> AText, size_t ALength)
    : TConstant(std::move(AName), etString, _StringConstant),
      FText(std::move(AText)),
      FLength(ALength) {}

// No name: a folded value is never quoted in a message (folding follows the sequence check).
std::unique_ptr<TStringConstant> TStringConstant::CreateAsValue(std::string_view AValue) {
  // The text is copied into a block of its own with a 0 byte added.
  return std::unique_ptr<TStringConstant>(
      new TStringConstant(std::string(), TextBlock(AValue), AValue.size()));
}

std::unique_ptr<TStringConstant> TStringConstant::CreateAsValue(std::unique_ptr<char[]> AText,
                                                                size_t ALength) {
  return std::unique_ptr<TStringConstant>(
      new TStringConstant(std::string(), std::move(AText), ALength));
}

TIntegerConstant::TIntegerConstant(int32_t AValue)
    : TConstant(std::to_string(AValue), etInteger, _IntegerVariable), FValue(AValue) {}

TBooleanConstant::TBooleanConstant(std::string AName, bool AValue)
    : TConstant(std::move(AName), etBoolean, _BooleanVariable), FValue(AValue ? 1 : 0) {}

TFunction::TFunction(std::string AName, std::string AShortName, std::string ATypeSpec,
                     int32_t AMinFuncArg, TExpressionType AResultType, TExprFunc AExprFunc,
                     std::string Descr)
    : TExprWord(std::move(AName), AExprFunc),
      FDescription(std::move(Descr)),
      FShortName(std::move(AShortName)) {
  InternalCreate(ATypeSpec, AMinFuncArg, AResultType, false, 0);
}

TFunction::TFunction(TOperTag, std::string AName, std::string ATypeSpec,
                     TExpressionType AResultType, TExprFunc AExprFunc, int32_t AOperPrec)
    : TExprWord(std::move(AName), AExprFunc) {
  // Passing -1 makes every argument required, so an operator takes exactly as many arguments as
  // its type spec has letters.
  InternalCreate(ATypeSpec, -1, AResultType, true, AOperPrec);
}

std::unique_ptr<TFunction> TFunction::CreateOper(std::string AName, std::string ATypeSpec,
                                                 TExpressionType AResultType,
                                                 TExprFunc AExprFunc, int32_t AOperPrec) {
  return std::unique_ptr<TFunction>(new TFunction(TOperTag{}, std::move(AName),
                                                  std::move(ATypeSpec), AResultType, AExprFunc,
                                                  AOperPrec));
}

void TFunction::InternalCreate(const std::string& ATypeSpec, int32_t AMinFuncArg,
                               TExpressionType AResultType, bool AIsOperator, int32_t AOperPrec) {
  // This check runs before any field is set, and the exception leaves the constructor.
  if (ATypeSpec.size() > static_cast<size_t>(MaxArg))
    throw EParserException("Too many arguments");
  FMaxFunctionArg = static_cast<int32_t>(ATypeSpec.size());
  // Example: spec "SII" with AMinFuncArg 1 allows 1 to 3 arguments; with -1 it allows exactly 3.
  FMinFunctionArg = AMinFuncArg == -1 ? FMaxFunctionArg : AMinFuncArg;
  FIsOperator = AIsOperator;
  FOperPrec = AOperPrec;
  FTypeSpec = ATypeSpec;
  FResultType = AResultType;
}

// ---------------------------------------------------------------------------------------------
// Word lists

int CompareWordNames(std::string_view Name1, std::string_view Name2) {
  const size_t n = Name1.size() < Name2.size() ? Name1.size() : Name2.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char a = static_cast<unsigned char>(Name1[i]);
    unsigned char b = static_cast<unsigned char>(Name2[i]);
    // Only ASCII a-z are folded, by subtracting 32. Bytes of 128 and up compare by unsigned value.
    if (a >= 'a' && a <= 'z') a = static_cast<unsigned char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 32);
    if (a != b) return a < b ? -1 : 1;
  }
  // On a common prefix the shorter name sorts first: "AB" comes before "abc", and "abc" against
  // "ABD" gives -1 at the third byte.
  if (Name1.size() == Name2.size()) return 0;
  return Name1.size() < Name2.size() ? -1 : 1;
}

void TExprCollection::Check() const {
  int64_t balance = 0;
  for (int32_t i = 0; i < Count(); ++i) {
    // Words are classed by result type, so any word that reports a bracket type counts, whatever
    // its name.
    const TExpressionType type = Items(i)->ResultType();
    if (type == etLeftBracket) ++balance;
    if (type == etRightBracket) --balance;
  }
  if (balance != 0) throw EParserException("Unequal brackets");
}

TExpressList::~TExpressList() {
  try {
    Clear();
  } catch (...) {
    // Destroying a word does not throw; nothing can be reported from a destructor anyway.
  }
}

TExpressWordsCopy TExpressList::CopyWords() const {
  TExpressWordsCopy copy;
  // The words are shared by shared_ptr, but FRefCount is left alone; AssignWords counts the
  // reference when it takes the copy over.
  copy.Words = FItems;
  for (int32_t i = 0; i < FShortList.Count(); ++i) copy.ShortWords.push_back(FShortList.Items(i));
  return copy;
}

void TExpressList::AssignWords(const TExpressWordsCopy& Source) {
  // The precondition is checked only in builds where assert is active.
  assert(Count() == 0 && FShortList.Count() == 0);
  FItems = Source.Words;
  // Each word gains one reference for this list, as Add would give it.
  for (const PExprWord& word : FItems) ++word->FRefCount;
  // The short entries are taken as they stand, so Source must come from a list that uses the same
  // ordering.
  FShortList.AssignSorted(Source.ShortWords);
}

void TExpressList::Clear() {
  FShortList.AssignSorted({});
  std::vector<PExprWord> items;
  // The entries are swapped out first, so the list is already empty while references are dropped.
  // The words themselves go when the local vector's shared_ptrs do, unless something else holds
  // them.
  items.swap(FItems);
  for (PExprWord& word : items)
    if (word && word->FRefCount > 0) --word->FRefCount;
}

int32_t TExpressList::Add(PExprWord Item) {
  // Keep a raw pointer, because Insert below takes Item over.
  TExprWord* word = Item.get();
  int32_t index = 0;
  // Insertion goes by name only: a short-name hit must not decide where a new name lands.
  SortedSearch(word->Name(), index);
  Insert(index, std::move(Item));
  ++word->FRefCount;
  // Only words with a short name enter the short index, which holds raw pointers to this list's
  // words.
  if (!word->ShortName().empty()) FShortList.Add(word);
  return index;
}

bool TExpressList::Search(std::string_view Key, int32_t& Index) const {
  if (SortedSearch(Key, Index)) return true;
  int32_t shortIndex = 0;
  if (FShortList.Search(Key, shortIndex)) {
    // A short-name hit is turned into the word's position in the name list. If the word is not
    // there, the search fails, and Index keeps the insertion point SortedSearch gave.
    const int32_t found = IndexOfWord(FShortList.Items(shortIndex));
    if (found >= 0) {
      Index = found;
      return true;
    }
  }
  return false;
}

int32_t TExpressList::IndexOfWord(const TExprWord* Item) const {
  int32_t index = 0;
  // SortedSearch lands on the first entry with that name. The loop then walks forward comparing
  // identity, since several words may share a name. It runs to the end of the list, not only over
  // the equal names.
  if (!SortedSearch(Item->Name(), index)) return -1;
  for (; index < Count(); ++index)
    if (FItems[static_cast<size_t>(index)].get() == Item) return index;
  return -1;
}

void TExpressList::FreeItem(PExprWord& Item) {
  if (!Item) return;
  // The count floors at zero, as in Clear.
  if (Item->FRefCount > 0) --Item->FRefCount;
  if (!Item->ShortName().empty()) {
    // The short index holds a raw pointer to this word, so its entry is removed before the
    // shared_ptr is released.
    const int32_t shortIndex = FShortList.IndexOf(Item.get());
    if (shortIndex >= 0) FShortList.Delete(shortIndex);
  }
  // This releases the list's share; the word is destroyed only if no other shared_ptr holds it.
  Item.reset();
}

}  // namespace ledra
