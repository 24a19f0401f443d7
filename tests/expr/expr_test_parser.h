// A parser over plain test variables, standing in for a table's fields: the expression tests
// compile and evaluate through it.
#pragma once

#include <cstring>
#include <set>
#include <string>

#include "engine/expr/ledra_prscore.h"

namespace ledra::test {

class TTestParser : public TCustomExpressionParser {
 public:
  explicit TTestParser(bool CaseInsensitive = true, bool PartialMatch = false)
      : FCaseInsensitive(CaseInsensitive), FPartialMatch(PartialMatch) {
    FillExpressList();
    DefineIntegerVariable("X", &X);
    DefineIntegerVariable("Y", &Y);
    DefineIntegerVariable("AGE", &AGE);
    DefineLargeIntVariable("BIG", &BIG);
    DefineFloatVariable("F", &F);
    DefineBooleanVariable("A", &A);
    DefineBooleanVariable("B", &B);
    DefineBooleanVariable("C", &C);
    DefineDateTimeVariable("D", &D);
    DefineStringVariable("NAME", &NAME);
    DefineStringVariable("TEL", &TEL);
  }

  std::string CurrentExpression() const override { return FExpression; }

  // Compiles Text as the only expression.
  void Compile(const std::string& Text) {
    ClearExpressions();
    CompileExpression(Text);
    FExpression = Text;
  }
  void Run() { EvaluateCurrent(); }

  // Compile and evaluate, reading the result as the named type.
  std::string Text(const std::string& Expr) {
    Compile(Expr);
    Run();
    return std::string(ExpResult());
  }
  bool Bool(const std::string& Expr) {
    Compile(Expr);
    Run();
    return ExpResult()[0] != 0;
  }
  template <class T>
  T Value(const std::string& Expr) {
    Compile(Expr);
    Run();
    T v;
    std::memcpy(&v, ExpResult(), sizeof v);
    return v;
  }
  int32_t Int(const std::string& Expr) { return Value<int32_t>(Expr); }
  int64_t Large(const std::string& Expr) { return Value<int64_t>(Expr); }
  double Float(const std::string& Expr) { return Value<double>(Expr); }

  // Names HandleUnknownVariable defines as integer variables when asked (a table's extra fields).
  std::set<std::string> OnDemand;
  int32_t OnDemandValue = 77;
  int HandlerCalls = 0;

  int32_t X = 0, Y = 0, AGE = 0;
  int64_t BIG = 0;
  double F = 0.0;
  bool A = false, B = false, C = false;
  TDateTimeRec D;
  const char* NAME = "";
  const char* TEL = "";

 protected:
  void FillExpressList() override { AddDbfWords(FCaseInsensitive, FPartialMatch); }
  void HandleUnknownVariable(const std::string& AName) override {
    ++HandlerCalls;
    if (OnDemand.count(AName) != 0) DefineIntegerVariable(AName, &OnDemandValue);
  }

 private:
  bool FCaseInsensitive;
  bool FPartialMatch;
  std::string FExpression;
};

}  // namespace ledra::test
