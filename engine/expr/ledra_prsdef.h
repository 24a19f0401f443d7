// Expression words and result buffers: the value types of the expression language, the word
// classes every token of an expression becomes (constants, variables, operators, functions,
// punctuation), the node record of a compiled expression, the writer of a node's growable result
// buffer, and the sorted word lists names are looked up in.
//
// Value layout in result and argument buffers (native byte order):
//   etInteger  4 bytes, int32        etLargeInt 8 bytes, int64       etFloat 8 bytes, double
//   etBoolean  1 byte, 0 false, anything else true (operations write 0 or 1)
//   etDateTime 8 bytes, TDateTimeRec (a double: days since 1899-12-30, time of day as fraction)
//   etString   bytes ended by a 0 byte
//
// Invariants callers rely on:
// 1. A fixed-width result is written at the write position, which does not move; a text result is
//    appended: the position moves past the text and a 0 byte follows it (not counted).
// 2. A TDynamicType owns no memory: it writes through references to a slot (buffer, position,
//    capacity, owning block) that belongs to a parent node or to the parser, so growing the buffer
//    updates the slot in place and the reader of the slot always sees the current buffer.
// 3. Words are shared: a word list holds its words through shared_ptr and counts in FRefCount how
//    many word lists hold a word; a word lives as long as a list holds it. Literal constants belong
//    to the parser that scanned or folded them instead. Nodes and expression collections refer to
//    words without owning them.
// 4. A constant word owns its value; a variable word points at storage owned elsewhere and sees
//    every change to it (it "can vary").
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "engine/expr/ledra_prssupp.h"

namespace ledra {

// Value types (the first six) and the result types of punctuation words. Ordinals are fixed.
enum TExpressionType : uint8_t {
  etInteger = 0,
  etString = 1,
  etBoolean = 2,
  etLargeInt = 3,
  etFloat = 4,
  etDateTime = 5,
  etLeftBracket = 6,
  etRightBracket = 7,
  etComma = 8,
  etUnknown = 9,
};

// How a character field's value reaches an expression (used by the table-bound parser).
enum TStringFieldMode : uint8_t {
  smRaw = 0,       // the field's bytes in the record itself, fixed length, not 0-terminated
  smAnsi = 1,      // translated into the variable's own buffer, 0-terminated, fixed length
  smAnsiTrim = 2,  // as smAnsi without trailing blanks, length up to the 0 byte
};

// A date-time value: days since 1899-12-30 with the time of day as fraction. Date and Time are
// 32-bit views over the first four bytes, kept for layout compatibility; no operation uses them.
struct TDateTimeRec {
  double DateTime = 0.0;
  int32_t Date() const {
    int32_t v;
    std::memcpy(&v, &DateTime, sizeof v);
    return v;
  }
  int32_t Time() const { return Date(); }
};
static_assert(sizeof(TDateTimeRec) == 8);

inline constexpr int MaxArg = 6;            // no node has more than six arguments
inline constexpr int32_t ArgAllocSize = 32;  // size of a new argument buffer, and growth quantum

struct TExpressionRec;
using PExpressionRec = TExpressionRec*;
// The operation of a node: reads the node's Args and writes through its Res.
using TExprFunc = void (*)(PExpressionRec);

// Maps a type-spec letter (I S B L F D, upper case only) to its type; anything else is etUnknown.
TExpressionType ExprCharToExprType(char ExprChar);

// Thrown by a writer whose buffer would grow past the limit it was given (SetLimit). Constant
// folding sets one and takes this as "leave the subexpression to evaluation".
class EResultLimit : public EParserException {
 public:
  using EParserException::EParserException;
};

// Writer of a node's result into a slot it does not own (invariant 2).
class TDynamicType {
 public:
  TDynamicType() = default;
  // Binds to a slot: its buffer pointer, write position, capacity and the block that owns the
  // buffer. All four must outlive the writer.
  TDynamicType(char*& DestMem, char*& DestPos, int32_t& ASize, std::unique_ptr<char[]>& ABlock)
      : FMemory(&DestMem), FMemoryPos(&DestPos), FSize(&ASize), FBlock(&ABlock) {}

  bool Bound() const { return FMemory != nullptr; }
  char* Memory() const { return *FMemory; }
  char* MemoryPos() const { return *FMemoryPos; }
  int32_t Size() const { return *FSize; }
  // Moves the write position back to the start of the buffer.
  void Rewind() { *FMemoryPos = *FMemory; }
  // Advances the write position by Count bytes; the caller has made room.
  void Advance(int32_t Count) { *FMemoryPos += Count; }

  // Makes room for ASize more bytes at the write position (grows the buffer, keeping its content).
  // Throws EParserException when the result would exceed MaxResultSize.
  void AssureSpace(int32_t ASize) {
    if (static_cast<int64_t>(*FMemoryPos - *FMemory) + ASize > *FSize) Grow(ASize);
  }
  // Replaces the buffer by one of NewSize bytes (rounded up to the next multiple of ArgAllocSize
  // strictly above NewSize unless Exact), keeping the content that fits and the position's offset.
  // On failure the slot keeps its old buffer. Growing through AssureSpace asks for at least twice
  // the current capacity, so n appends to one buffer cost O(n) copying in all.
  void Resize(int32_t NewSize, bool Exact);
  // Appends Length bytes and a 0 byte after them; the position moves past the bytes only.
  void Append(const char* Source, int32_t Length) {
    AssureSpace(Length + 4);
    if (Length > 0) std::memcpy(*FMemoryPos, Source, static_cast<size_t>(Length));
    *FMemoryPos += Length;
    **FMemoryPos = '\0';
  }
  // Room for a fixed-width value of Width bytes at the write position (invariant 1).
  char* FixedDest(int32_t Width) {
    AssureSpace(Width);
    return *FMemoryPos;
  }

  // The largest text an expression may produce; a guard against results that would exhaust memory.
  static constexpr int32_t MaxResultSize = 0x3FFFFFFF;
  // Growing the buffer to more than ALimit bytes throws EResultLimit (before allocating).
  void SetLimit(int32_t ALimit) { FLimit = ALimit; }

 private:
  void Grow(int32_t ASize);

  char** FMemory = nullptr;
  char** FMemoryPos = nullptr;
  int32_t* FSize = nullptr;
  std::unique_ptr<char[]>* FBlock = nullptr;
  int32_t FLimit = MaxResultSize;
};

class TExprWord;

// One node of a compiled expression. Operations read Args and write through Res.
struct TExpressionRec {
  TExprFunc Oper = nullptr;          // the operation the node runs
  PExpressionRec Next = nullptr;     // next node in evaluation order
  TDynamicType Res;                  // writer of the node's result (unbound until linked)
  TExprWord* ExprWord = nullptr;     // the word the node stands for; not owned
  // The owning parser's evaluation context (working code page, case tables, scratch space) for
  // operations on text; null for a node outside a parser.
  void* AuxData = nullptr;
  bool ResetDest = false;            // first writer of its destination: rewinds it each evaluation
  bool WantsFunction = false;        // the tree builder took the word as a function call
  bool Resolved = false;             // overload resolution has settled this subtree
  bool Folded = false;               // a constant that folding made (its word is the parser's)
  // Operator or function node: Args[i] is the buffer child i writes into. Operand node: Args[0] is
  // the word's value storage, Args[1] its fixed length (an int32, for string variables).
  std::array<char*, MaxArg> Args{};
  std::array<char*, MaxArg> ArgsPos{};                // write position in each Args buffer
  std::array<int32_t, MaxArg> ArgsSize{};             // capacity of each Args buffer
  std::array<TExpressionType, MaxArg> ArgsType{etUnknown, etUnknown, etUnknown,
                                               etUnknown, etUnknown, etUnknown};
  std::array<PExpressionRec, MaxArg> ArgList{};       // children left to right; the first null ends
  std::array<std::unique_ptr<char[]>, MaxArg> ArgsBlock;  // the buffers this node allocated

  // Number of children (up to the first null).
  int ArgCount() const {
    int n = 0;
    while (n < MaxArg && ArgList[static_cast<size_t>(n)] != nullptr) ++n;
    return n;
  }
};

// Operand procedures: copy a constant's or variable's value to the write position (fixed width) or
// append it (text). Args[0] holds the word's AsPointer, Args[1] its LenAsPointer.
void _FloatVariable(PExpressionRec Param);
void _DateTimeVariable(PExpressionRec Param);
void _LargeIntVariable(PExpressionRec Param);
void _IntegerVariable(PExpressionRec Param);
void _BooleanVariable(PExpressionRec Param);
void _StringConstant(PExpressionRec Param);
// Appends the text whose pointer is stored at Args[0]: as many bytes as the length at Args[1]
// says, or up to its 0 byte when that length is -1. A null text pointer appends nothing.
void _StringVariable(PExpressionRec Param);

// Base of every word. Not copyable.
class TExprWord {
 public:
  TExprWord(std::string AName, TExprFunc AExprFunc) : FName(std::move(AName)), FExprFunc(AExprFunc) {}
  virtual ~TExprWord() = default;
  TExprWord(const TExprWord&) = delete;
  TExprWord& operator=(const TExprWord&) = delete;

  virtual bool GetIsOperator() const { return false; }
  virtual int32_t GetFixedLen() const { return -1; }
  virtual bool GetCanVary() const { return false; }
  virtual TExpressionType GetResultType() const { return etUnknown; }
  virtual int32_t GetMinFunctionArg() const { return 0; }
  virtual int32_t GetMaxFunctionArg() const { return 0; }
  virtual const std::string& GetDescription() const { return EmptyText(); }
  virtual const std::string& GetTypeSpec() const { return EmptyText(); }
  virtual const std::string& GetShortName() const { return EmptyText(); }
  virtual void SetFixedLen(int32_t) {}
  // The fixed length of a string variable's value (-1: up to its 0 byte), else null.
  virtual const int32_t* LenAsPointer() const { return nullptr; }
  // The value storage of an operand, else null. Stays valid as long as the word.
  virtual const char* AsPointer() const { return nullptr; }
  virtual bool IsFunction() const { return false; }

  // True for constants and variables (operands): the word's operation is an operand procedure.
  bool IsVariable() const;

  const std::string& Name() const { return FName; }
  TExprFunc ExprFunc() const { return FExprFunc; }
  TExpressionType ResultType() const { return GetResultType(); }
  bool IsOperator() const { return GetIsOperator(); }
  bool CanVary() const { return GetCanVary(); }
  int32_t MinFunctionArg() const { return GetMinFunctionArg(); }
  int32_t MaxFunctionArg() const { return GetMaxFunctionArg(); }
  const std::string& TypeSpec() const { return GetTypeSpec(); }
  const std::string& ShortName() const { return GetShortName(); }
  const std::string& Description() const { return GetDescription(); }
  int32_t FixedLen() const { return GetFixedLen(); }
  // How many word lists hold the word.
  uint32_t RefCount() const { return FRefCount; }

 protected:
  static const std::string& EmptyText();

  std::string FName;
  TExprFunc FExprFunc;

 private:
  friend class TExpressList;
  uint32_t FRefCount = 0;
};

using PExprWord = std::shared_ptr<TExprWord>;

class TConstant : public TExprWord {
 public:
  TConstant(std::string AName, TExpressionType AVarType, TExprFunc AExprFunc)
      : TExprWord(std::move(AName), AExprFunc), FResultType(AVarType) {}
  TExpressionType GetResultType() const override { return FResultType; }

 private:
  TExpressionType FResultType;
};

class TFloatConstant : public TConstant {
 public:
  // The value is AValue read as a number with '.' as decimal point (0.0 when empty). Throws
  // EParserException for a malformed or out-of-range number.
  TFloatConstant(std::string AName, const std::string& AValue);
  static std::unique_ptr<TFloatConstant> CreateAsDouble(std::string AName, double AValue);
  const char* AsPointer() const override { return reinterpret_cast<const char*>(&FValue); }
  double Value() const { return FValue; }

 private:
  TFloatConstant(std::string AName, double AValue);
  double FValue;
};

class TStringConstant : public TConstant {
 public:
  // The name is AValue as written; the value drops the enclosing quotes when the first and last
  // characters are equal and either ' or ".
  explicit TStringConstant(const std::string& AValue);
  // A constant whose value is exactly AValue (a folded result), with an empty name.
  static std::unique_ptr<TStringConstant> CreateAsValue(std::string_view AValue);
  // The same over a text already in a block of its own: the first ALength bytes of AText, which
  // holds a 0 byte after them. The constant takes the block over, so a folded text of many
  // megabytes is not copied.
  static std::unique_ptr<TStringConstant> CreateAsValue(std::unique_ptr<char[]> AText,
                                                        size_t ALength);
  const char* AsPointer() const override { return FText.get(); }
  std::string_view Value() const { return std::string_view(FText.get(), FLength); }

 private:
  TStringConstant(std::string AName, std::unique_ptr<char[]> AText, size_t ALength);
  std::unique_ptr<char[]> FText;  // the value and a 0 byte after it
  size_t FLength;
};

class TIntegerConstant : public TConstant {
 public:
  explicit TIntegerConstant(int32_t AValue);
  const char* AsPointer() const override { return reinterpret_cast<const char*>(&FValue); }
  int32_t Value() const { return FValue; }

 private:
  int32_t FValue;
};

class TBooleanConstant : public TConstant {
 public:
  TBooleanConstant(std::string AName, bool AValue);
  const char* AsPointer() const override { return reinterpret_cast<const char*>(&FValue); }
  bool Value() const { return FValue != 0; }

 private:
  uint8_t FValue;
};

class TVariable : public TExprWord {
 public:
  TVariable(std::string AName, TExpressionType AVarType, TExprFunc AExprFunc)
      : TExprWord(std::move(AName), AExprFunc), FResultType(AVarType) {}
  TExpressionType GetResultType() const override { return FResultType; }
  bool GetCanVary() const override { return true; }

 private:
  TExpressionType FResultType;
};

class TFloatVariable : public TVariable {
 public:
  TFloatVariable(std::string AName, const double* AValue)
      : TVariable(std::move(AName), etFloat, _FloatVariable), FValue(AValue) {}
  const char* AsPointer() const override { return reinterpret_cast<const char*>(FValue); }

 private:
  const double* FValue;
};

// Points at a text pointer (which the owner may move between evaluations) and carries the length
// of the text: -1 means up to its 0 byte.
class TStringVariable : public TVariable {
 public:
  TStringVariable(std::string AName, const char* const* AValue)
      : TVariable(std::move(AName), etString, _StringVariable), FValue(AValue) {}
  const char* AsPointer() const override { return reinterpret_cast<const char*>(FValue); }
  int32_t GetFixedLen() const override { return FFixedLen; }
  void SetFixedLen(int32_t NewLen) override { FFixedLen = NewLen; }
  const int32_t* LenAsPointer() const override { return &FFixedLen; }

 private:
  const char* const* FValue;
  int32_t FFixedLen = -1;
};

class TDateTimeVariable : public TVariable {
 public:
  TDateTimeVariable(std::string AName, const TDateTimeRec* AValue)
      : TVariable(std::move(AName), etDateTime, _DateTimeVariable), FValue(AValue) {}
  const char* AsPointer() const override { return reinterpret_cast<const char*>(FValue); }

 private:
  const TDateTimeRec* FValue;
};

class TIntegerVariable : public TVariable {
 public:
  TIntegerVariable(std::string AName, const int32_t* AValue)
      : TVariable(std::move(AName), etInteger, _IntegerVariable), FValue(AValue) {}
  const char* AsPointer() const override { return reinterpret_cast<const char*>(FValue); }

 private:
  const int32_t* FValue;
};

class TLargeIntVariable : public TVariable {
 public:
  TLargeIntVariable(std::string AName, const int64_t* AValue)
      : TVariable(std::move(AName), etLargeInt, _LargeIntVariable), FValue(AValue) {}
  const char* AsPointer() const override { return reinterpret_cast<const char*>(FValue); }

 private:
  const int64_t* FValue;
};

// The storage is one byte read as a Boolean: 0 is false, anything else true.
class TBooleanVariable : public TVariable {
 public:
  TBooleanVariable(std::string AName, const bool* AValue)
      : TVariable(std::move(AName), etBoolean, _BooleanVariable), FValue(AValue) {}
  const char* AsPointer() const override { return reinterpret_cast<const char*>(FValue); }

 private:
  const bool* FValue;
};

class TLeftBracket : public TExprWord {
 public:
  explicit TLeftBracket(std::string AName) : TExprWord(std::move(AName), nullptr) {}
  TExpressionType GetResultType() const override { return etLeftBracket; }
};

class TRightBracket : public TExprWord {
 public:
  explicit TRightBracket(std::string AName) : TExprWord(std::move(AName), nullptr) {}
  TExpressionType GetResultType() const override { return etRightBracket; }
};

class TComma : public TExprWord {
 public:
  explicit TComma(std::string AName) : TExprWord(std::move(AName), nullptr) {}
  TExpressionType GetResultType() const override { return etComma; }
};

// A function or an operator (IsOperator). The type spec has one letter per argument; an operator
// takes exactly that many, a function at least MinFunctionArg.
class TFunction : public TExprWord {
 public:
  // A function. AMinFuncArg -1 means all arguments are required. Throws EParserException "Too many
  // arguments" for a type spec longer than MaxArg.
  TFunction(std::string AName, std::string AShortName, std::string ATypeSpec, int32_t AMinFuncArg,
            TExpressionType AResultType, TExprFunc AExprFunc, std::string Descr);
  // An operator of precedence AOperPrec (lower binds tighter).
  static std::unique_ptr<TFunction> CreateOper(std::string AName, std::string ATypeSpec,
                                               TExpressionType AResultType, TExprFunc AExprFunc,
                                               int32_t AOperPrec);

  bool GetIsOperator() const override { return FIsOperator; }
  int32_t GetMinFunctionArg() const override { return FMinFunctionArg; }
  int32_t GetMaxFunctionArg() const override { return FMaxFunctionArg; }
  TExpressionType GetResultType() const override { return FResultType; }
  const std::string& GetDescription() const override { return FDescription; }
  const std::string& GetTypeSpec() const override { return FTypeSpec; }
  const std::string& GetShortName() const override { return FShortName; }
  bool IsFunction() const override { return true; }
  int32_t OperPrec() const { return FOperPrec; }

 private:
  struct TOperTag {};
  TFunction(TOperTag, std::string AName, std::string ATypeSpec, TExpressionType AResultType,
            TExprFunc AExprFunc, int32_t AOperPrec);
  void InternalCreate(const std::string& ATypeSpec, int32_t AMinFuncArg,
                      TExpressionType AResultType, bool AIsOperator, int32_t AOperPrec);

  bool FIsOperator = false;
  int32_t FOperPrec = 0;
  int32_t FMinFunctionArg = 0;
  int32_t FMaxFunctionArg = 0;
  std::string FDescription;
  std::string FTypeSpec;
  std::string FShortName;
  TExpressionType FResultType = etUnknown;
};

// ASCII case-insensitive comparison of names: A-Z equal a-z, other bytes compare by value.
int CompareWordNames(std::string_view Name1, std::string_view Name2);

// The words of one expression in scanning order; refers to words owned elsewhere.
class TExprCollection : public TNoOwnerCollection<TExprWord*> {
 public:
  // Throws EParserException "Unequal brackets" when left and right brackets do not balance.
  void Check() const;
};

// Words keyed by short name; refers to the words of its TExpressList.
class TExpressShortList : public TSortedCollection<TExprWord*, std::string_view> {
 public:
  int Compare(std::string_view Key1, std::string_view Key2) const override {
    return CompareWordNames(Key1, Key2);
  }
  std::string_view KeyOf(TExprWord* const& Item) const override { return Item->ShortName(); }
  // Replaces the entries by Items, which must be in this list's order.
  void AssignSorted(std::vector<TExprWord*> Items) { FItems = std::move(Items); }

 protected:
  void FreeItem(TExprWord*&) override {}
};

// The entries of a word list and of its short-name index, as they stand: a copy an empty list can
// take over at once (TExpressList::AssignWords) instead of sorting the same words in again.
struct TExpressWordsCopy {
  std::vector<PExprWord> Words;
  std::vector<TExprWord*> ShortWords;
};

// A sorted word list: found by name or short name, ASCII case-insensitively. Holds its words by
// shared_ptr and keeps their FRefCount (invariant 3).
class TExpressList : public TSortedCollection<PExprWord, std::string_view> {
 public:
  TExpressList() = default;
  ~TExpressList() override;

  int Compare(std::string_view Key1, std::string_view Key2) const override {
    return CompareWordNames(Key1, Key2);
  }
  std::string_view KeyOf(const PExprWord& Item) const override { return Item->Name(); }
  // Inserts in name order (before equal names), counts the reference and indexes the short name.
  int32_t Add(PExprWord Item) override;
  // Finds Key by name; failing that by short name, setting Index to that word's position. A name
  // match wins over a short-name match. When nothing matches, Index is the name's insertion point.
  bool Search(std::string_view Key, int32_t& Index) const override;
  // Index of the entry that is Item, -1 when absent.
  int32_t IndexOfWord(const TExprWord* Item) const;
  const TExpressShortList& ShortList() const { return FShortList; }
  // The entries as they stand (the copy holds the words but counts no reference).
  TExpressWordsCopy CopyWords() const;
  // Precondition: the list is empty. Takes the entries of Source, counting a reference to each:
  // the list is then what adding them in their order would have made it.
  void AssignWords(const TExpressWordsCopy& Source);
  // Drops every entry (and its reference) at once: what FreeAll does, without looking each short
  // name up to take it out of the index.
  void Clear();

 protected:
  // Drops this list's reference; the word is destroyed when no list or other owner holds it.
  void FreeItem(PExprWord& Item) override;

 private:
  TExpressShortList FShortList;
};

}  // namespace ledra
