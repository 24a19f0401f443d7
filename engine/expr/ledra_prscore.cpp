// The parser: scanning, the word-sequence check, tree building by precedence, overload
// resolution, binding operands, constant folding, flattening into the evaluation list, and the
// evaluation itself.
#include "engine/expr/ledra_prscore.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>

#include "engine/expr/ledra_prscore_internal.h"
#include "platform/codepage.h"

namespace ledra {

namespace {

bool IsControlOrSpace(char c) { return static_cast<unsigned char>(c) <= 32; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || IsDigit(c); }

std::string Trimmed(const std::string& Text) {
  size_t first = 0;
  size_t last = Text.size();
  while (first < last && IsControlOrSpace(Text[first])) ++first;
  while (last > first && IsControlOrSpace(Text[last - 1])) --last;
  return Text.substr(first, last - first);
}

bool IsLeftBracket(const TExprWord* Word) { return Word->ResultType() == etLeftBracket; }
bool IsRightBracket(const TExprWord* Word) { return Word->ResultType() == etRightBracket; }
bool IsPunctuation(const TExprWord* Word) {
  const TExpressionType type = Word->ResultType();
  return type == etLeftBracket || type == etRightBracket || type == etComma;
}

int32_t OperatorPrecedence(const TExprWord* Word) {
  const auto* function = dynamic_cast<const TFunction*>(Word);
  return function != nullptr ? function->OperPrec() : 0;
}

[[noreturn]] void ThrowArgumentError(int Code) {
  switch (Code) {
    case 1: throw EParserException("Function or operand has too few arguments");
    case 2: throw EParserException("Argument type mismatch");
    case 3: throw EParserException("Function or operand has too many arguments");
    default: throw EParserException("No function with this name, remove brackets for variable");
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Life cycle

TCustomExpressionParser::TCustomExpressionParser() : FContext(std::make_unique<TExprEvalContext>()) {
  FContext->SetCodePage(HostAnsiCodePage());
  FExpResultBlock = std::make_unique<char[]>(static_cast<size_t>(ArgAllocSize));
  FExpResult = FExpResultBlock.get();
  FExpResultPos = FExpResult;
  FExpResultSize = ArgAllocSize;
}

TCustomExpressionParser::~TCustomExpressionParser() {
  FCurrentRec = nullptr;
  FLastRec = nullptr;
  FNodes.clear();
  try {
    FConstantsList.FreeAll();
    FWordsList.Clear();
  } catch (...) {
    // Destroying words does not throw; a destructor could not report it anyway.
  }
}

int TCustomExpressionParser::WorkingCodePage() const { return FContext->CodePage; }

void TCustomExpressionParser::SetWorkingCodePage(int ACodePage) { FContext->SetCodePage(ACodePage); }

namespace {

// Length of the well-formed UTF-8 sequence at Text[At] and its code point; 0 when ill-formed
// (overlong forms, surrogates and values above U+10FFFF included).
size_t Utf8Sequence(std::string_view Text, size_t At, char32_t& CodePoint) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(Text[k]); };
  const unsigned char lead = byte(At);
  if (lead < 0x80) {
    CodePoint = lead;
    return 1;
  }
  size_t length = 0;
  char32_t min = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, min = 0x80, CodePoint = lead & 0x1Fu;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, min = 0x800, CodePoint = lead & 0x0Fu;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, min = 0x10000, CodePoint = lead & 0x07u;
  } else {
    return 0;
  }
  if (At + length > Text.size()) return 0;
  for (size_t k = At + 1; k < At + length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
    CodePoint = (CodePoint << 6) | (byte(k) & 0x3Fu);
  }
  if (CodePoint < min || CodePoint > 0x10FFFF || (CodePoint >= 0xD800 && CodePoint <= 0xDFFF))
    return 0;
  return length;
}

std::string CodePointName(char32_t CodePoint) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(CodePoint));
  return text;
}

}  // namespace

std::string TCustomExpressionParser::TextFromUtf8(std::string_view Utf8) const {
  for (size_t i = 0; i < Utf8.size();) {
    char32_t codePoint = 0;
    const size_t length = Utf8Sequence(Utf8, i, codePoint);
    if (length == 0) {
      char byte[8];
      std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned>(static_cast<unsigned char>(Utf8[i])));
      throw EParserException("The expression is not UTF-8 text: byte " + std::string(byte) +
                             " at offset " + std::to_string(i));
    }
    i += length;
  }
  const int codePage = WorkingCodePage();
  const std::optional<std::string> converted = Utf8ToCodePage(codePage, Utf8);
  if (!converted) return std::string(Utf8);
  if (CodePageToUtf8(codePage, *converted) == Utf8) return *converted;
  // Some character did not survive the way there and back: name the first such one.
  for (size_t i = 0; i < Utf8.size();) {
    char32_t codePoint = 0;
    const size_t length = Utf8Sequence(Utf8, i, codePoint);
    const std::string_view one = Utf8.substr(i, length);
    const std::optional<std::string> single = Utf8ToCodePage(codePage, one);
    if (!single || CodePageToUtf8(codePage, *single) != one)
      throw EParserException("The character '" + std::string(one) + "' (" +
                             CodePointName(codePoint) + ") is not in code page " +
                             std::to_string(codePage));
    i += length;
  }
  throw EParserException("The expression has characters code page " + std::to_string(codePage) +
                         " cannot hold");
}

std::string TCustomExpressionParser::TextForMessage(std::string_view Text) const {
  if (std::optional<std::string> utf8 = CodePageToUtf8(WorkingCodePage(), Text)) return *utf8;
  // A page this host cannot convert: the text came as UTF-8 (TextFromUtf8 left it so); whatever
  // is not well-formed in it is shown as the replacement character.
  std::string out;
  for (size_t i = 0; i < Text.size();) {
    char32_t codePoint = 0;
    const size_t length = Utf8Sequence(Text, i, codePoint);
    if (length == 0) {
      out.append("\xEF\xBF\xBD");
      ++i;
    } else {
      out.append(Text.substr(i, length));
      i += length;
    }
  }
  return out;
}

PExpressionRec TCustomExpressionParser::MakeRec() {
  auto rec = std::make_unique<TExpressionRec>();
  PExpressionRec result = rec.get();
  (FBuildNodes != nullptr ? *FBuildNodes : FNodes).push_back(std::move(rec));
  return result;
}

void TCustomExpressionParser::ClearExpressions() {
  FCurrentRec = nullptr;
  FLastRec = nullptr;
  FNodes.clear();
  // Literals belong to the expression they were compiled with; releasing them here keeps a
  // long-lived parser that is re-parsed again and again from growing without bound.
  FConstantsList.FreeAll();
}

TExpressionType TCustomExpressionParser::GetResultType() const {
  if (FCurrentRec == nullptr || FLastRec == nullptr || FLastRec->ExprWord == nullptr) return etUnknown;
  return FLastRec->ExprWord->ResultType();
}

namespace {

void AddGlobalWords(TExpressList& List, bool ACaseInsensitive, bool APartialMatch) {
  auto addAll = [&List](const TExpressList& Source) { List.AddList(Source, 0, Source.Count() - 1); };
  addAll(DbfWordsGeneralList());
  addAll(ACaseInsensitive ? DbfWordsInsensGeneralList() : DbfWordsSensGeneralList());
  if (ACaseInsensitive)
    addAll(APartialMatch ? DbfWordsInsensPartialList() : DbfWordsInsensNoPartialList());
  else
    addAll(APartialMatch ? DbfWordsSensPartialList() : DbfWordsSensNoPartialList());
}

// The global words as an empty list takes them, once per choice of options (the global lists are
// filled once and only read afterwards).
const TExpressWordsCopy& GlobalWords(bool ACaseInsensitive, bool APartialMatch) {
  static std::array<std::unique_ptr<TExpressWordsCopy>, 4> copies;
  auto& copy = copies[(ACaseInsensitive ? 2u : 0u) + (APartialMatch ? 1u : 0u)];
  if (!copy) {
    TExpressList list;
    AddGlobalWords(list, ACaseInsensitive, APartialMatch);
    copy = std::make_unique<TExpressWordsCopy>(list.CopyWords());
  }
  return *copy;
}

}  // namespace

void TCustomExpressionParser::AddDbfWords(bool ACaseInsensitive, bool APartialMatch) {
  // Every parser starts from an empty list: it takes the words in their sorted order at once
  // rather than inserting each of them (a table with many index tags makes many parsers).
  if (FWordsList.Count() == 0 && FWordsList.ShortList().Count() == 0) {
    FWordsList.AssignWords(GlobalWords(ACaseInsensitive, APartialMatch));
    return;
  }
  AddGlobalWords(FWordsList, ACaseInsensitive, APartialMatch);
}

template <class TWord, class TValue>
TExprWord* TCustomExpressionParser::DefineVariable(const std::string& AVarName, const TValue* AValue) {
  auto word = std::make_shared<TWord>(AVarName, AValue);
  TExprWord* result = word.get();
  FWordsList.Add(std::move(word));
  return result;
}

TExprWord* TCustomExpressionParser::DefineIntegerVariable(const std::string& AVarName,
                                                          const int32_t* AValue) {
  return DefineVariable<TIntegerVariable>(AVarName, AValue);
}
TExprWord* TCustomExpressionParser::DefineLargeIntVariable(const std::string& AVarName,
                                                           const int64_t* AValue) {
  return DefineVariable<TLargeIntVariable>(AVarName, AValue);
}
TExprWord* TCustomExpressionParser::DefineDateTimeVariable(const std::string& AVarName,
                                                           const TDateTimeRec* AValue) {
  return DefineVariable<TDateTimeVariable>(AVarName, AValue);
}
TExprWord* TCustomExpressionParser::DefineBooleanVariable(const std::string& AVarName,
                                                          const bool* AValue) {
  return DefineVariable<TBooleanVariable>(AVarName, AValue);
}
TExprWord* TCustomExpressionParser::DefineFloatVariable(const std::string& AVarName,
                                                        const double* AValue) {
  return DefineVariable<TFloatVariable>(AVarName, AValue);
}
TExprWord* TCustomExpressionParser::DefineStringVariable(const std::string& AVarName,
                                                         const char* const* AValue) {
  return DefineVariable<TStringVariable>(AVarName, AValue);
}

void TCustomExpressionParser::RemoveVariable(TExprWord* AWord) {
  const int32_t index = FWordsList.IndexOfWord(AWord);
  if (index >= 0) FWordsList.AtFree(index);
}

TExprWord* TCustomExpressionParser::AddConstant(std::unique_ptr<TExprWord> Word) {
  TExprWord* result = Word.get();
  FConstantsList.Add(std::move(Word));
  return result;
}

// ---------------------------------------------------------------------------------------------
// Compiling

void TCustomExpressionParser::CompileExpression(const std::string& AnExpression) {
  if (AnExpression.empty()) return;
  std::vector<std::unique_ptr<TExpressionRec>> nodes;
  const int32_t constantsBefore = FConstantsList.Count();
  FBuildNodes = &nodes;
  TLinkState list;
  try {
    TExprCollection words;
    ParseString(AnExpression, words);
    const TTreeWords treeWords = Check(words);
    PExpressionRec tree = MakeTree(treeWords, 0, words.Count() - 1, 1);
    if (tree == nullptr) throw EParserException("Empty expression");
    CheckArguments(tree);
    LinkVariables(tree);
    if (FOptimize) RemoveConstants(tree);
    FExpResultPos = FExpResult;
    MakeLinkedList(tree, FExpResult, FExpResultPos, FExpResultSize, FExpResultBlock, list);
    if (list.First == nullptr) throw EParserException("Empty expression");
  } catch (...) {
    FBuildNodes = nullptr;
    // Drop what this compile added: its nodes (with their buffers) and its literals.
    while (FConstantsList.Count() > constantsBefore) FConstantsList.AtFree(FConstantsList.Count() - 1);
    throw;
  }
  FBuildNodes = nullptr;
  FNodes = std::move(nodes);  // releases the previous expression's nodes
  FCurrentRec = list.First;
  FLastRec = list.Last;
}

// Scanning: the text becomes words (literals become constants of this parser).
void TCustomExpressionParser::ParseString(const std::string& AnExpression, TExprCollection& Words) {
  const std::string text = Trimmed(AnExpression);
  const size_t n = text.size();
  size_t i = 0;
  auto at = [&](size_t k) { return k < n ? text[k] : '\0'; };
  // Digits (hexadecimal ones when Hex), then a fraction, then a lower-case exponent.
  auto scanNumber = [&](size_t k, bool Hex) {
    while (k < n && (Hex ? IsHexDigit(text[k]) : IsDigit(text[k]))) ++k;
    if (at(k) == FDecimalSeparator && k < n) {
      ++k;
      while (k < n && IsDigit(text[k])) ++k;
    }
    if (at(k) == 'e' && k < n) {
      ++k;
      if (at(k) == '+' || at(k) == '-') ++k;
      while (k < n && IsDigit(text[k])) ++k;
    }
    return k;
  };

  while (i < n) {
    while (i < n && text[i] == ' ') ++i;
    if (i >= n) break;
    const size_t start = i;
    const char c = text[i];
    bool literal = false;
    if (c == FHexChar) {
      if (IsHexDigit(at(i + 1))) {
        i = scanNumber(i + 1, true);
        literal = true;
      } else {
        ++i;
        while (i < n && IsNameChar(text[i])) ++i;
      }
    } else if (c == FDecimalSeparator || IsDigit(c)) {
      i = scanNumber(i, false);
      literal = true;
    } else if (c == '\'' || c == '"') {
      const size_t close = text.find(c, i + 1);
      i = close == std::string::npos ? n : close + 1;
      literal = true;
    } else if (IsNameStart(c)) {
      ++i;
      while (i < n && IsNameChar(text[i])) ++i;
    } else if (c == '<' || c == '>' || c == '=') {
      ++i;
      if (at(i) == '<' || at(i) == '=' || at(i) == '>') ++i;
    } else if (c == '!' || c == ':') {
      ++i;
      if (at(i) == '=') ++i;
    } else if (c == '&' || c == '|') {
      ++i;
      if (at(i) == c) ++i;
    } else if (c == '+' || c == '-') {
      ++i;
      int32_t found = 0;
      if (at(i) == c && FWordsList.Search(std::string(2, c), found)) ++i;
    } else {
      ++i;
    }
    const std::string token = Trimmed(text.substr(start, i - start));
    if (token.empty()) continue;

    if (Words.Count() >= MaxExpressionWords)
      throw EParserException("Expression too long: more than " +
                             std::to_string(MaxExpressionWords) + " words");
    TExprWord* word = nullptr;
    if (literal) {
      word = ScanLiteral(token);
    } else {
      int32_t index = 0;
      if (!FWordsList.Search(token, index)) {
        HandleUnknownVariable(token);
        if (!FWordsList.Search(token, index))
          throw EParserException("Unknown variable '" + TextForMessage(token) + "' found.");
      }
      word = FWordsList.Items(index).get();
    }
    Words.Add(word);
  }
}

TExprWord* TCustomExpressionParser::ScanLiteral(const std::string& Token) {
  if (Token[0] == FHexChar) {
    uint32_t value = 0;
    const char* first = Token.data() + 1;
    const char* last = Token.data() + Token.size();
    const auto [end, ec] = std::from_chars(first, last, value, 16);
    if (ec == std::errc::result_out_of_range)
      throw EParserException("'" + Token + "' is out of the range of a 32-bit integer");
    if (ec != std::errc() || end != last)
      throw EParserException("'" + Token + "' is not a valid integer value");
    return AddConstant(std::make_unique<TIntegerConstant>(static_cast<int32_t>(value)));
  }
  if (Token[0] == '\'' || Token[0] == '"') return AddConstant(std::make_unique<TStringConstant>(Token));
  if (Token.find(FDecimalSeparator) != std::string::npos)
    return AddConstant(std::make_unique<TFloatConstant>(Token, Token));
  int32_t value = 0;
  const char* first = Token.data();
  const char* last = Token.data() + Token.size();
  const auto [end, ec] = std::from_chars(first, last, value, 10);
  if (ec == std::errc::result_out_of_range)
    throw EParserException("'" + Token + "' is out of the range of a 32-bit integer");
  if (ec != std::errc() || end != last)
    throw EParserException("'" + Token + "' is not a valid integer value");
  return AddConstant(std::make_unique<TIntegerConstant>(value));
}

// The word sequence: brackets balance, and no two operands (or bracket and operand) touch.
TCustomExpressionParser::TTreeWords TCustomExpressionParser::Check(const TExprCollection& Words) const {
  Words.Check();
  const int32_t count = Words.Count();
  for (int32_t i = 0; i < count; ++i) {
    const TExprWord* word = Words.Items(i);
    const TExprWord* next = i + 1 < count ? Words.Items(i + 1) : nullptr;
    if (next != nullptr && word->IsVariable() && next->IsVariable())
      throw EParserException("Missing operator between '" + TextForMessage(word->Name()) +
                             "' and '" + TextForMessage(next->Name()) + "'");
    if (IsLeftBracket(word) && next == nullptr) throw EParserException("Missing closing bracket");
    if (IsRightBracket(word) && next != nullptr && IsLeftBracket(next))
      throw EParserException("Missing operator between )(");
    if (IsRightBracket(word) && next != nullptr && next->IsVariable())
      throw EParserException("Missing operator between ) and constant/variable");
    if (IsLeftBracket(word) && i > 0 && Words.Items(i - 1)->IsVariable())
      throw EParserException("Missing operator between constant/variable and (");
  }
  TTreeWords tree(static_cast<size_t>(count));
  std::vector<int32_t> open;
  for (int32_t i = 0; i < count; ++i) {
    TTreeWord& t = tree[static_cast<size_t>(i)];
    t.Word = Words.Items(i);
    t.Match = -1;
    t.Prec = 0;
    const TExpressionType type = t.Word->ResultType();
    if (type == etLeftBracket) {
      t.Kind = tkLeft;
      open.push_back(i);
    } else if (type == etRightBracket) {
      // The counts balance, but a bracket may still close before it opens: ") + (".
      if (open.empty()) throw EParserException("Unequal brackets");
      t.Kind = tkRight;
      t.Match = open.back();
      tree[static_cast<size_t>(open.back())].Match = i;
      open.pop_back();
    } else if (type == etComma) {
      t.Kind = tkComma;
    } else if (t.Word->IsOperator()) {
      t.Kind = tkOperator;
      t.Prec = OperatorPrecedence(t.Word);
    } else if (t.Word->IsFunction()) {
      t.Kind = tkFunction;
    } else {
      t.Kind = tkOperand;
    }
  }
  return tree;
}

// Builds the subtree of words First..Last; null for an empty range. Depth counts the levels of
// recursion so far and is bounded (invariant 4). Every range is balanced (Check), so a bracket
// group is stepped over through its partner rather than word by word.
PExpressionRec TCustomExpressionParser::MakeTree(const TTreeWords& Words, int32_t First,
                                                 int32_t Last, int32_t Depth) {
  if (Depth > MaxExpressionDepth)
    throw EParserException("Expression nested too deeply: more than " +
                           std::to_string(MaxExpressionDepth) + " levels");
  auto at = [&](int32_t k) -> const TTreeWord& { return Words[static_cast<size_t>(k)]; };

  // Strip the brackets that enclose the whole range, and only those.
  while (First < Last && at(First).Kind == tkLeft && at(First).Match == Last) {
    ++First;
    --Last;
  }
  // An empty range (nothing left inside the brackets) makes no node.
  if (Last < First) return nullptr;

  // A single word (an operator alone goes on to find its operands missing).
  PExpressionRec node = MakeRec();
  if (First == Last && at(First).Kind != tkOperator) {
    if (IsPunctuation(at(First).Word)) throw EParserException("Operator/function missing");
    node->ExprWord = at(First).Word;
    node->Oper = node->ExprWord->ExprFunc();
    return node;
  }

  // The loosest-binding operator outside brackets; the leftmost among equals.
  int32_t split = -1;
  int32_t highest = std::numeric_limits<int32_t>::min();
  for (int32_t k = First; k <= Last; ++k) {
    const TTreeWord& w = at(k);
    if (w.Kind == tkLeft) {
      k = w.Match;
    } else if (w.Kind == tkOperator && (split < 0 || w.Prec > highest)) {
      split = k;
      highest = w.Prec;
    }
  }

  // An operator with its operands.
  if (split >= 0) {
    node->ExprWord = at(split).Word;
    node->Oper = node->ExprWord->ExprFunc();
    // A prefix operator (NOT, one operand) takes its operand from its right and gets it as the
    // first child. A missing operand is a syntax error here: left to overload resolution it would
    // pass for an operator named like a variable, and "A NOT" would compile as NOT A.
    const PExpressionRec left = First < split ? MakeTree(Words, First, split - 1, Depth + 1) : nullptr;
    const PExpressionRec right = split < Last ? MakeTree(Words, split + 1, Last, Depth + 1) : nullptr;
    const bool prefix = node->ExprWord->MaxFunctionArg() == 1;
    if (right == nullptr)
      throw EParserException("Missing operand after '" + TextForMessage(node->ExprWord->Name()) + "'");
    if (left == nullptr && !prefix)
      throw EParserException("Missing operand before '" + TextForMessage(node->ExprWord->Name()) + "'");
    size_t child = 0;
    if (left != nullptr) node->ArgList[child++] = left;
    node->ArgList[child] = right;
    return node;
  }

  // A function call.
  if (at(First).Kind != tkFunction) throw EParserException("Operator/function missing");
  node->ExprWord = at(First).Word;
  node->Oper = node->ExprWord->ExprFunc();
  node->WantsFunction = true;
  if (at(First + 1).Kind != tkLeft) return node;
  int32_t argCount = 0;
  bool sawComma = false;
  auto addArgument = [&](int32_t From, int32_t To) {
    if (argCount >= MaxArg) throw EParserException("Function or operand has too many arguments");
    PExpressionRec child = MakeTree(Words, From, To, Depth + 1);
    if (child == nullptr) {
      // f() has no arguments; an empty argument beside a comma (f(a,,b), f(a,)) is refused rather
      // than silently dropping what follows it.
      if (sawComma) throw EParserException("Missing function argument");
      return;
    }
    node->ArgList[static_cast<size_t>(argCount++)] = child;
  };
  const int32_t close = at(First + 1).Match;
  int32_t start = First + 2;
  for (int32_t k = start; k < close; ++k) {
    const TTreeWord& w = at(k);
    if (w.Kind == tkLeft) {
      k = w.Match;
    } else if (w.Kind == tkComma) {
      sawComma = true;
      addArgument(start, k - 1);
      start = k + 1;
    }
  }
  addArgument(start, close - 1);
  return node;
}

// Overload resolution: the node's word and, in the list after it, the other words of the same name
// are tried until one accepts the children's types.
void TCustomExpressionParser::CheckArguments(PExpressionRec Node) {
  if (Node->Resolved) return;
  int code = InternalCheckArguments(Node);
  int32_t firstIndex = -1;
  int32_t lastTried = -1;
  while (code != 0) {
    if (firstIndex < 0) {
      firstIndex = FWordsList.IndexOfWord(Node->ExprWord);
      if (firstIndex < 0) break;
      lastTried = firstIndex;
    }
    const int32_t next = lastTried + 1;
    if (next >= FWordsList.Count() ||
        CompareWordNames(FWordsList.Items(next)->Name(), Node->ExprWord->Name()) != 0)
      break;
    Node->ExprWord = FWordsList.Items(next).get();
    Node->Oper = Node->ExprWord->ExprFunc();
    lastTried = next;
    code = InternalCheckArguments(Node);
  }
  if (code != 0 && !Node->WantsFunction && firstIndex >= 0) {
    // Not written as a call: perhaps a variable of that name (a table field) is meant.
    const std::string name = Node->ExprWord->Name();
    const int32_t countBefore = FWordsList.Count();
    HandleUnknownVariable(name);
    // A variable defined now lies before the words of its name, at firstIndex. Move the function
    // back to the front so later lookups of the name still find it, and use the variable here.
    if (FWordsList.Count() > countBefore && firstIndex + 1 < FWordsList.Count()) {
      TExprWord* defined = FWordsList.Items(firstIndex).get();
      if (defined->IsVariable() && CompareWordNames(defined->Name(), name) == 0) {
        FWordsList.Exchange(firstIndex, firstIndex + 1);
        Node->ExprWord = defined;
        Node->Oper = defined->ExprFunc();
        code = InternalCheckArguments(Node);
      }
    }
  }
  if (code != 0) ThrowArgumentError(code);
  Node->Resolved = true;
}

// 0 when the node's word accepts its children; else 1 too few, 2 type mismatch, 3 too many,
// 4 function-ness differs from how the word was written.
int TCustomExpressionParser::InternalCheckArguments(PExpressionRec Node) {
  const TExprWord* word = Node->ExprWord;
  if ((word->IsFunction() && !word->IsOperator()) != Node->WantsFunction) return 4;
  const std::string& spec = word->TypeSpec();
  int i = 0;
  for (; i < MaxArg && Node->ArgList[static_cast<size_t>(i)] != nullptr; ++i) {
    if (i >= word->MaxFunctionArg()) return 3;
    PExpressionRec child = Node->ArgList[static_cast<size_t>(i)];
    CheckArguments(child);
    const TExpressionType wanted =
        static_cast<size_t>(i) < spec.size() ? ExprCharToExprType(spec[static_cast<size_t>(i)]) : etUnknown;
    if (child->ExprWord->ResultType() != wanted) return 2;
  }
  if (i < word->MinFunctionArg()) return 1;
  return 0;
}

void TCustomExpressionParser::LinkVariable(PExpressionRec Node) {
  const TExprWord* word = Node->ExprWord;
  if (!word->IsVariable()) return;
  // Operand procedures only read through these.
  Node->Args[0] = const_cast<char*>(word->AsPointer());
  Node->Args[1] = const_cast<char*>(reinterpret_cast<const char*>(word->LenAsPointer()));
}

void TCustomExpressionParser::LinkVariables(PExpressionRec Node) {
  for (int i = 0; i < MaxArg && Node->ArgList[static_cast<size_t>(i)] != nullptr; ++i)
    LinkVariables(Node->ArgList[static_cast<size_t>(i)]);
  LinkVariable(Node);
}

// Constant folding, from the leaves up: an operation whose arguments are all constants is
// evaluated once and replaced by a constant, which its parent may then fold in turn. Each fold
// evaluates one operation over constants (and the constant operations of types that are never
// folded beneath it), and no text on the way may outgrow MaxFoldedSize: a larger one is left to
// evaluation, and so is every operation above it.
bool TCustomExpressionParser::RemoveConstants(PExpressionRec& Node) {
  bool fixed = !Node->ExprWord->CanVary();
  for (int i = 0; i < MaxArg && Node->ArgList[static_cast<size_t>(i)] != nullptr; ++i)
    if (!RemoveConstants(Node->ArgList[static_cast<size_t>(i)])) fixed = false;
  if (!fixed) return false;
  if (Node->ExprWord->IsVariable()) return true;
  const TExpressionType type = Node->ExprWord->ResultType();
  // A large integer or a date over constants stays, to be evaluated with the operation above it.
  if (type != etInteger && type != etFloat && type != etBoolean && type != etString) return true;

  // The operation is evaluated once into a slot of its own; a text result then becomes the
  // constant's storage as it is.
  TLinkState temp;
  temp.Limit = MaxFoldedSize;
  TSlotBlock block = std::make_unique<char[]>(static_cast<size_t>(ArgAllocSize));
  char* memory = block.get();
  char* position = memory;
  int32_t size = ArgAllocSize;
  MakeLinkedList(Node, memory, position, size, block, temp);
  std::unique_ptr<TExprWord> constant;
  try {
    Evaluate(temp.First);
    switch (type) {
      case etInteger: {
        int32_t value;
        std::memcpy(&value, memory, sizeof value);
        constant = std::make_unique<TIntegerConstant>(value);
        break;
      }
      case etFloat: {
        double value;
        std::memcpy(&value, memory, sizeof value);
        constant = TFloatConstant::CreateAsDouble(std::string(), value);
        break;
      }
      case etBoolean:
        constant = std::make_unique<TBooleanConstant>(std::string(), memory[0] != 0);
        break;
      default:
        constant = TStringConstant::CreateAsValue(std::move(block), std::strlen(memory));
        break;
    }
  } catch (const EResultLimit&) {
    DisposeList(temp.First);
    return false;
  } catch (...) {
    DisposeList(temp.First);
    throw;
  }
  DisposeList(temp.First);
  // The constants folded below this one are not needed any more.
  for (int i = 0; i < MaxArg && Node->ArgList[static_cast<size_t>(i)] != nullptr; ++i)
    if (Node->ArgList[static_cast<size_t>(i)]->Folded)
      ReleaseFolded(Node->ArgList[static_cast<size_t>(i)]->ExprWord);
  PExpressionRec folded = MakeRec();
  folded->ExprWord = AddConstant(std::move(constant));
  folded->Oper = folded->ExprWord->ExprFunc();
  folded->Resolved = true;
  folded->Folded = true;
  LinkVariable(folded);
  Node = folded;
  return true;
}

void TCustomExpressionParser::ReleaseFolded(const TExprWord* Word) {
  // Folding works from the leaves up, so the constants of a node's arguments are among the last
  // ones made.
  for (int32_t i = FConstantsList.Count() - 1; i >= 0; --i) {
    if (FConstantsList.Items(i).get() == Word) {
      FConstantsList.AtFree(i);
      return;
    }
  }
}

// Flattening: the subtree's nodes join the list in post-order, each writing into the slot its
// parent gave it (Memory, MemoryPos, MemSize, Block).
void TCustomExpressionParser::MakeLinkedList(PExpressionRec Node, char*& Memory, char*& MemoryPos,
                                             int32_t& MemSize, TSlotBlock& Block,
                                             TLinkState& List) {
  if (Node->ExprWord->ExprFunc() == nullptr) {
    // The string concatenation: its operands write one after another into this same slot.
    for (int i = 0; i < MaxArg && Node->ArgList[static_cast<size_t>(i)] != nullptr; ++i)
      MakeLinkedList(Node->ArgList[static_cast<size_t>(i)], Memory, MemoryPos, MemSize, Block, List);
    return;
  }
  // The first writer of a slot rewinds it before each evaluation; moving the position marks the
  // slot as taken for the writers that follow.
  Node->ResetDest = MemoryPos == Memory;
  if (Node->ResetDest) ++MemoryPos;
  Node->AuxData = FContext.get();
  for (int i = 0; i < MaxArg && Node->ArgList[static_cast<size_t>(i)] != nullptr; ++i) {
    const auto s = static_cast<size_t>(i);
    PExpressionRec child = Node->ArgList[s];
    Node->ArgsType[s] = child->ExprWord->ResultType();
    Node->ArgsBlock[s] = std::make_unique<char[]>(static_cast<size_t>(ArgAllocSize));
    Node->Args[s] = Node->ArgsBlock[s].get();
    Node->ArgsPos[s] = Node->Args[s];
    Node->ArgsSize[s] = ArgAllocSize;
    MakeLinkedList(child, Node->Args[s], Node->ArgsPos[s], Node->ArgsSize[s], Node->ArgsBlock[s], List);
  }
  Node->Res = TDynamicType(Memory, MemoryPos, MemSize, Block);
  Node->Res.SetLimit(List.Limit);
  Node->Next = nullptr;
  if (List.First == nullptr)
    List.First = Node;
  else
    List.Last->Next = Node;
  List.Last = Node;
}

// Releases the buffers of a list that is no longer used (the nodes stay with the compile).
void TCustomExpressionParser::DisposeList(PExpressionRec First) {
  for (PExpressionRec rec = First; rec != nullptr; rec = rec->Next) {
    rec->Res = TDynamicType();
    for (size_t i = 0; i < static_cast<size_t>(MaxArg); ++i) {
      if (rec->ArgsBlock[i]) {
        rec->ArgsBlock[i].reset();
        rec->Args[i] = nullptr;
        rec->ArgsPos[i] = nullptr;
        rec->ArgsSize[i] = 0;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Evaluating

void TCustomExpressionParser::Evaluate(PExpressionRec First) {
  for (PExpressionRec rec = First; rec != nullptr; rec = rec->Next) {
    if (rec->ResetDest) rec->Res.Rewind();
    rec->Oper(rec);
  }
}

void TCustomExpressionParser::EvaluateCurrent() { Evaluate(FCurrentRec); }

}  // namespace ledra
