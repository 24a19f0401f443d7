// The table-bound expression parser: an expression parser whose variables are the fields of one
// table file, read from a record image. Record filters and index keys compile their expressions
// with it.
//
// A field named in an expression becomes a field variable (TFieldVar family) that owns the value
// storage its variable word points at. Before each evaluation ExtractFromBuffer refreshes every
// field variable from the record image it is given, then runs the compiled expression.
//
// How a character field reaches the expression (TStringFieldMode):
//   mode        value seen by the expression                         fixed length of the word
//   smRaw       the field's bytes inside the record image itself,    the field's size
//               table code page, not copied, not 0-terminated
//   smAnsi      the bytes translated to the working code page into   the field's size
//               the variable's own buffer, 0-terminated
//   smAnsiTrim  as smAnsi without trailing blanks                    -1 (up to the 0 byte)
// The working code page is the table's own code page (the host's ANSI page when this host
// cannot convert the table's page), so a field's characters reach the expression unchanged: an
// 866 table works in 866, whose box-drawing characters no Windows page holds. Comparisons and
// case mapping run in that page; expression text written in UTF-8 is converted into it with
// TextFromUtf8, which refuses characters the page cannot hold.
//
// Invariants callers rely on:
// 1. After a successful ParseExpression, ExtractFromBuffer may be called any number of times with
//    any record image of the table (RecordSize bytes); it reads only the fields' bytes, which the
//    table file has checked to lie inside the record.
// 2. ExtractFromBuffer allocates nothing on single-byte code pages (the usual case): translation
//    goes through a byte table built when the field variable is made, and the field variables'
//    buffers are sized for the field once.
// 3. After a failed ParseExpression nothing is compiled and CurrentExpression() is empty; field
//    variables made before the failure stay until the next clearing.
// 4. A name that is no field of the table raises EDbfError "Index based on unknown field ...",
//    a field of a type expressions cannot use (memo, blob, currency, ...) EDbfError "Field ... is
//    an invalid field type to base index on."; every other compile error is an EParserException.
//
// States: Created (vocabulary filled, nothing compiled) --ParseExpression--> Parsed
// (ExtractFromBuffer any number of times) --ClearExpressions--> Created. Changing CaseInsensitive
// or PartialMatch rebuilds the vocabulary and parses the current text again; changing
// StringFieldMode only switches the existing character variables.
//
// The parser refers to its table file without owning it; the table file (and its field
// definitions) must outlive every ParseExpression and ExtractFromBuffer. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr/ledra_prscore.h"
#include "engine/table/ledra_dbffile.h"

namespace ledra {

// A field of the table as an expression variable: decodes the field from a record image into
// storage that a variable word points at.
class TFieldVar {
 public:
  TFieldVar(const VOvoFieldDef& AFieldDef, const VOvoFile& ADbfFile);
  virtual ~TFieldVar() = default;
  TFieldVar(const TFieldVar&) = delete;
  TFieldVar& operator=(const TFieldVar&) = delete;

  // The value storage the variable word reads (for a character field: the text pointer).
  virtual const void* GetFieldVal() const = 0;
  virtual TExpressionType GetFieldType() const = 0;
  // Binds the variable word defined over this variable's storage (owned by the parser's words).
  virtual void SetExprWord(TExprWord* NewExprWord) { FExprWord = NewExprWord; }
  // Decodes the field from the record image Buffer (RecordSize bytes of the table).
  virtual void Refresh(const uint8_t* Buffer) = 0;

  const std::string& FieldName() const { return FFieldName; }
  const VOvoFieldDef& FieldDef() const { return *FFieldDef; }
  TExprWord* ExprWord() const { return FExprWord; }

 protected:
  const VOvoFieldDef* FFieldDef;
  const VOvoFile* FDbfFile;
  std::string FFieldName;
  TExprWord* FExprWord = nullptr;
};

class TStringFieldVar : public TFieldVar {
 public:
  // AWorkingCodePage is the code page the expression works in; the field's bytes are in the
  // table's code page.
  TStringFieldVar(const VOvoFieldDef& AFieldDef, const VOvoFile& ADbfFile, int AWorkingCodePage);
  const void* GetFieldVal() const override { return &FFieldVal; }
  TExpressionType GetFieldType() const override { return etString; }
  void SetExprWord(TExprWord* NewExprWord) override;
  void Refresh(const uint8_t* Buffer) override;
  // Switches how the field reaches the expression; the variable owns a buffer of 3 x size + 1
  // bytes while the mode is not smRaw.
  void SetMode(TStringFieldMode NewMode);
  TStringFieldMode Mode() const { return FMode; }
  // The word's fixed length: -1 in smAnsiTrim, the field's size otherwise.
  void UpdateExprWord();
  // The current text (valid until the next Refresh or mode change).
  const char* Value() const { return FFieldVal; }

 private:
  const char* FFieldVal = nullptr;
  TStringFieldMode FMode = smRaw;
  int32_t FSize;  // bytes of the field in the record
  std::unique_ptr<char[]> FBuffer;
  int FFromCodePage;
  int FToCodePage;
  // Byte-for-byte translation between two single-byte pages; null when the pages are equal (a
  // copy) or one of them is multi-byte (converted as a whole).
  const uint8_t* FByteMap = nullptr;
};

class TBooleanFieldVar : public TFieldVar {
 public:
  using TFieldVar::TFieldVar;
  const void* GetFieldVal() const override { return &FFieldVal; }
  TExpressionType GetFieldType() const override { return etBoolean; }
  void Refresh(const uint8_t* Buffer) override;

 private:
  bool FFieldVal = false;
};

class TFloatFieldVar : public TFieldVar {
 public:
  using TFieldVar::TFieldVar;
  const void* GetFieldVal() const override { return &FFieldVal; }
  TExpressionType GetFieldType() const override { return etFloat; }
  void Refresh(const uint8_t* Buffer) override;

 private:
  double FFieldVal = 0.0;
};

class TIntegerFieldVar : public TFieldVar {
 public:
  using TFieldVar::TFieldVar;
  const void* GetFieldVal() const override { return &FFieldVal; }
  TExpressionType GetFieldType() const override { return etInteger; }
  void Refresh(const uint8_t* Buffer) override;

 private:
  int32_t FFieldVal = 0;
};

// A number field of the 64-bit integer form. A field 19 or more characters wide can hold a number
// no int64 holds; such a number reads as the nearest int64 (the largest or the smallest), and
// Beyond() tells the parser to take the expression's float form for this record instead.
class TLargeIntFieldVar : public TFieldVar {
 public:
  TLargeIntFieldVar(const VOvoFieldDef& AFieldDef, const VOvoFile& ADbfFile);
  const void* GetFieldVal() const override { return &FFieldVal; }
  TExpressionType GetFieldType() const override { return etLargeInt; }
  void Refresh(const uint8_t* Buffer) override;

  // The field is wide enough to hold a number beyond the int64 range.
  bool Wide() const { return FWide; }
  // The last record refreshed held such a number.
  bool Beyond() const { return FBeyond; }

 private:
  int64_t FFieldVal = 0;
  bool FWide;
  bool FBeyond = false;
};

class TDateTimeFieldVar : public TFieldVar {
 public:
  using TFieldVar::TFieldVar;
  const void* GetFieldVal() const override { return &FFieldVal; }
  TExpressionType GetFieldType() const override { return etDateTime; }
  void Refresh(const uint8_t* Buffer) override;

 private:
  TDateTimeRec FFieldVal;
};

class VOvoParser : public TCustomExpressionParser {
 public:
  // ADbfFile may be null and set later with SetDbfFile, before the first ParseExpression. The
  // parser starts case-insensitive, exact (no partial match), in smRaw.
  explicit VOvoParser(VOvoFile* ADbfFile);
  ~VOvoParser() override;

  VOvoFile* DbfFile() const { return FDbfFile; }
  // Sets the table whose fields are the variables; clears the current expression first.
  void SetDbfFile(VOvoFile* ADbfFile);

  // Compiles AExpression (after clearing the previous one). A text that is exactly the name of a
  // field is not compiled: the field's value is the result. Errors: invariant 4; afterwards
  // nothing is compiled (invariant 3).
  virtual void ParseExpression(const std::string& AExpression);
  // Refreshes the field variables from the record image Buffer and evaluates. Returns the result:
  // for a compiled expression the parser's result buffer (ResultType says how to read it); for a
  // single field its value storage, and for a character field the text itself (in smRaw a
  // pointer into Buffer). Valid until the next call, parse or clear. Throws EParserException for
  // errors while evaluating (division by zero); the parser stays usable. Nothing parsed: null.
  const char* ExtractFromBuffer(const uint8_t* Buffer);

  TExpressionType GetResultType() const override;
  // Bytes of the result: 4 etInteger, 1 etBoolean, 8 etFloat and etDateTime; for etString the
  // field's size when the expression is one character field not in smAnsiTrim; -1 (depends on the
  // data) otherwise.
  int32_t ResultLen() const;
  std::string CurrentExpression() const override { return FCurrentExpression; }
  bool IsExpression() const { return FIsExpression; }

  bool CaseInsensitive() const { return FCaseInsensitive; }
  void SetCaseInsensitive(bool NewInsensitive);
  bool PartialMatch() const { return FPartialMatch; }
  void SetPartialMatch(bool NewPartialMatch);
  TStringFieldMode StringFieldMode() const { return FStringFieldMode; }
  void SetStringFieldMode(TStringFieldMode NewMode);

  void ClearExpressions() override;
  // Field variables in the order their names were met (one entry per name met).
  int32_t FieldVarCount() const { return static_cast<int32_t>(FFieldVarList.size()); }
  const TFieldVar& FieldVar(int32_t Index) const {
    return *FFieldVarList[static_cast<size_t>(Index)].Var;
  }

 protected:
  void FillExpressList() override;
  void HandleUnknownVariable(const std::string& VarName) override;
  // Raises the error for a name that is neither a word of the expression language nor a field of
  // the table: EDbfError "Unknown function or field". An index key's parser speaks of its index.
  virtual void RaiseUnknownName(const std::string& VarName) const;
  // Checks a parsed expression; nothing here. Called after every successful parse.
  virtual void ValidateExpression(const std::string& AExpression);
  // The table's definition of the field named VarName (compared upper-cased), or null.
  const VOvoFieldDef* GetVariableInfo(const std::string& VarName) const;

 private:
  struct TFieldVarEntry {
    std::string Name;
    std::unique_ptr<TFieldVar> Var;
  };

  void UpdateWorkingCodePage();
  // For a record where the wide 64-bit integer fields of the bits in Beyond hold numbers beyond
  // the int64 range: the current text compiled with those fields as floats, made on first need;
  // null when it does not compile or its result type differs.
  VOvoParser* BeyondForm(uint64_t Beyond);

  VOvoFile* FDbfFile;
  // In a float form: the 64-bit integer fields that become float variables.
  std::vector<const VOvoFieldDef*> FAsFloat;
  // The wide 64-bit integer fields of the current expression (at most 64 are looked at), and the
  // float forms made so far, by the set of those fields beyond the range.
  std::vector<const TLargeIntFieldVar*> FWideVars;
  std::vector<std::pair<uint64_t, std::unique_ptr<VOvoParser>>> FBeyondForms;
  std::vector<TFieldVarEntry> FFieldVarList;
  bool FIsExpression = false;
  TExpressionType FFieldType = etUnknown;
  bool FCaseInsensitive = true;
  TStringFieldMode FStringFieldMode = smRaw;
  bool FPartialMatch = false;
  std::string FCurrentExpression;
};

}  // namespace ledra
