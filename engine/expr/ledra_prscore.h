// The expression parser and evaluator, and the vocabulary of the language (its operators and
// functions in seven shared word lists).
//
// Compiling turns a text into a list of nodes in evaluation order (post-order: every argument
// before the operation that uses it, the root last). Each node writes its result into the argument
// buffer of its parent, the root into the parser's result buffer. Evaluating walks that list once,
// calling one operation per node; all lookups, type resolution and buffer allocation happen while
// compiling, and an evaluation allocates nothing unless a text outgrows the buffer it has had so far
// (buffers keep their grown size).
//
// Invariants callers rely on:
// 1. After a successful CompileExpression, EvaluateCurrent may run any number of times; each run
//    overwrites ExpResult(): a 0-terminated text for etString, otherwise the value's bytes at the
//    start of the buffer. The pointer stays valid until the next evaluation, compile or clear.
// 2. A failed compile (any exception) leaves the previously compiled expression, if any, in place
//    and adds nothing. A failed evaluation leaves the parser ready for the next one.
// 3. Variable words read their storage at every evaluation; the storage must outlive the parser's
//    use of the word. A string variable's storage is a text pointer that may be re-pointed between
//    evaluations.
// 4. Compiling is bounded: at most MaxExpressionWords words and MaxExpressionDepth levels of
//    nesting (brackets, operators and calls together); longer or deeper texts are rejected with an
//    EParserException before any deep recursion.
// 5. Text operations work in the parser's working code page (a Windows or DOS code page number):
//    comparisons use the locale collation of the user's default locale and case mapping its case
//    rules, both through the platform's code page services. Messages quote expression text in
//    UTF-8 (TextForMessage), whatever the working page.
// A parser is used by one thread at a time; parsers share the global words, so create and destroy
// them on one thread.
//
// States: Created (words filled, nothing compiled, ResultType etUnknown) --CompileExpression-->
// Compiled (EvaluateCurrent any number of times) --ClearExpressions--> Created. Compiling again
// while Compiled replaces the expression on success and keeps it on failure.
//
// How a table-bound parser plugs in: its FillExpressList calls AddDbfWords with its case and
// partial-match options (after FWordsList.FreeAll() when the options change); its
// HandleUnknownVariable looks the name up among the table's fields and defines a variable word over
// the field variable's value storage (Define...Variable; for a character field
// DefineStringVariable over the variable's text pointer, then SetFixedLen on the word: the field
// size, or -1 when trailing blanks are trimmed); its ClearExpressions calls this one and then
// RemoveVariable for each field word. To evaluate on a record buffer it refreshes the field
// variables from the buffer, calls EvaluateCurrent and reads ExpResult(). SetWorkingCodePage gives
// the code page the text values arrive in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/ledra_prsdef.h"

namespace ledra {

// The seven global word lists, built on first use and shared by every parser:
// brackets, comma, arithmetic, numeric comparisons, logical operators and functions (104 words);
const TExpressList& DbfWordsGeneralList();
// the string comparisons < > <= >= <>, ignoring case or not (5 words each);
const TExpressList& DbfWordsInsensGeneralList();
const TExpressList& DbfWordsSensGeneralList();
// the string = ignoring case or not, exact or partial-match (1 word each).
const TExpressList& DbfWordsInsensNoPartialList();
const TExpressList& DbfWordsInsensPartialList();
const TExpressList& DbfWordsSensNoPartialList();
const TExpressList& DbfWordsSensPartialList();

struct TExprEvalContext;

// The parser base. A subclass supplies the words (FillExpressList), what happens to a name the word
// list does not know (HandleUnknownVariable) and the current text (CurrentExpression); its
// constructor must call FillExpressList once the subclass is complete.
class TCustomExpressionParser {
 public:
  // The bounds of invariant 4. Real index keys and filters stay far below both.
  static constexpr int32_t MaxExpressionWords = 20000;
  static constexpr int32_t MaxExpressionDepth = 1000;
  // The longest text constant folding produces. A constant subexpression whose text (or any text
  // on the way to it) would be longer is left to evaluation, so compiling never builds a huge
  // text, however much an expression inside the bounds above would produce.
  static constexpr int32_t MaxFoldedSize = 65536;

  TCustomExpressionParser();
  virtual ~TCustomExpressionParser();
  TCustomExpressionParser(const TCustomExpressionParser&) = delete;
  TCustomExpressionParser& operator=(const TCustomExpressionParser&) = delete;

  // Compiles AnExpression and, on success, makes it the current expression (the previous list is
  // released). An empty text does nothing. Throws EParserException for syntax and type errors,
  // malformed literals and errors of constant subexpressions (1/0); a subclass's
  // HandleUnknownVariable may throw its own class.
  void CompileExpression(const std::string& AnExpression);
  // Evaluates the current expression into ExpResult(). Does nothing when nothing is compiled.
  // Throws EParserException on division by zero and floating-point overflow.
  void EvaluateCurrent();
  // The current expression's result type; etUnknown when nothing is compiled.
  virtual TExpressionType GetResultType() const;
  TExpressionType ResultType() const { return GetResultType(); }
  // The result buffer (invariant 1).
  const char* ExpResult() const { return FExpResult; }
  // Releases the current expression (the node list and the literals compiled with it). Variables
  // stay defined.
  virtual void ClearExpressions();
  // The text of the current expression, as the subclass keeps it.
  virtual std::string CurrentExpression() const = 0;
  bool HasExpression() const { return FCurrentRec != nullptr; }

  // Define a variable word named AVarName over outside storage (invariant 3), add it to the word
  // list and return it (owned by the word list; valid until removed with RemoveVariable or the
  // parser's destruction). For strings AValue points at the text pointer; the word's fixed length
  // starts at -1 (up to the 0 byte) and may be set with SetFixedLen.
  TExprWord* DefineIntegerVariable(const std::string& AVarName, const int32_t* AValue);
  TExprWord* DefineLargeIntVariable(const std::string& AVarName, const int64_t* AValue);
  TExprWord* DefineDateTimeVariable(const std::string& AVarName, const TDateTimeRec* AValue);
  TExprWord* DefineBooleanVariable(const std::string& AVarName, const bool* AValue);
  TExprWord* DefineFloatVariable(const std::string& AVarName, const double* AValue);
  TExprWord* DefineStringVariable(const std::string& AVarName, const char* const* AValue);
  // Removes a word from the word list; it is destroyed when no other list holds it. Only call
  // while no compiled expression uses it (ClearExpressions first).
  void RemoveVariable(TExprWord* AWord);

  // The code page text values are in (default: the host's ANSI code page).
  int WorkingCodePage() const;
  void SetWorkingCodePage(int ACodePage);
  // Expression text written in UTF-8 (by a user, a program) converted to the working code page,
  // ready for CompileExpression. Throws EParserException naming the first character the page
  // cannot hold, and for text that is not UTF-8: such a character would otherwise become the
  // page's '?' and match what it does not stand for. A page this host cannot convert leaves the
  // text as it is.
  std::string TextFromUtf8(std::string_view Utf8) const;
  // Text of the working code page (an expression, a name in it) as UTF-8, for messages; every
  // message that quotes expression text quotes it so.
  std::string TextForMessage(std::string_view Text) const;

  const TExpressList& WordsList() const { return FWordsList; }

 protected:
  // A node with every field cleared, owned by the parser until the expression is released.
  virtual PExpressionRec MakeRec();
  // Fills the word list. Called by the subclass's constructor.
  virtual void FillExpressList() = 0;
  // Called with a name the word list does not know (while scanning) and with the name of a word
  // whose overloads all failed (while resolving, unless written as a call). May define a variable
  // of that name or throw; doing nothing lets the parser report its own error.
  virtual void HandleUnknownVariable(const std::string& AName) = 0;

  // Adds the standard vocabulary: the general list, the string comparisons ignoring case or not,
  // and the = of the chosen kind.
  void AddDbfWords(bool ACaseInsensitive, bool APartialMatch);

  // The words this parser knows: the vocabulary its FillExpressList chose and the variables
  // defined so far.
  TExpressList FWordsList;

 private:
  using TSlotBlock = std::unique_ptr<char[]>;
  struct TLinkState {
    PExpressionRec First = nullptr;
    PExpressionRec Last = nullptr;
    // The largest buffer the linked nodes may grow (folding links with MaxFoldedSize).
    int32_t Limit = TDynamicType::MaxResultSize;
  };

  // A scanned word with what tree building asks of it, worked out once per compile so that
  // building a subtree looks at each word of its range a bounded number of times.
  enum TTreeKind : uint8_t { tkOperand, tkLeft, tkRight, tkComma, tkOperator, tkFunction };
  struct TTreeWord {
    TExprWord* Word;
    TTreeKind Kind;
    int32_t Match;  // a bracket's partner
    int32_t Prec;   // an operator's precedence
  };
  using TTreeWords = std::vector<TTreeWord>;

  void ParseString(const std::string& AnExpression, TExprCollection& Words);
  TExprWord* ScanLiteral(const std::string& Token);
  // Checks the word sequence and returns it prepared for MakeTree.
  TTreeWords Check(const TExprCollection& Words) const;
  PExpressionRec MakeTree(const TTreeWords& Words, int32_t First, int32_t Last, int32_t Depth);
  void CheckArguments(PExpressionRec Node);
  int InternalCheckArguments(PExpressionRec Node);
  void LinkVariables(PExpressionRec Node);
  static void LinkVariable(PExpressionRec Node);
  // Folds constant subtrees from the leaves up; true when Node is (now) free of variables and
  // its value may be folded into its parent's.
  bool RemoveConstants(PExpressionRec& Node);
  // Releases a constant made by folding once a fold over it has replaced it.
  void ReleaseFolded(const TExprWord* Word);
  void MakeLinkedList(PExpressionRec Node, char*& Memory, char*& MemoryPos, int32_t& MemSize,
                      TSlotBlock& Block, TLinkState& List);
  static void Evaluate(PExpressionRec First);
  static void DisposeList(PExpressionRec First);
  TExprWord* AddConstant(std::unique_ptr<TExprWord> Word);
  template <class TWord, class TValue>
  TExprWord* DefineVariable(const std::string& AVarName, const TValue* AValue);

  char FHexChar = '$';
  char FArgSeparator = ',';
  char FDecimalSeparator = '.';
  bool FOptimize = true;
  // Literals and folded values of the compiled expression; released with it.
  TOCollection<std::unique_ptr<TExprWord>> FConstantsList;
  PExpressionRec FLastRec = nullptr;
  PExpressionRec FCurrentRec = nullptr;
  char* FExpResult = nullptr;
  char* FExpResultPos = nullptr;
  int32_t FExpResultSize = 0;
  TSlotBlock FExpResultBlock;
  std::unique_ptr<TExprEvalContext> FContext;
  // Nodes of the compiled expression, and of the one being compiled.
  std::vector<std::unique_ptr<TExpressionRec>> FNodes;
  std::vector<std::unique_ptr<TExpressionRec>>* FBuildNodes = nullptr;
};

}  // namespace ledra
