// `ledra eval` and `ledra dump --filter`: expressions over a table's fields from the shell.
//
// The expression is compiled the way a dataset filter is (character fields translated into the
// table's working code page without trailing blanks, the = operator matching patterns with a
// leading or trailing *, case-sensitive), so a text tried here behaves as the same text set as a
// Filter. Output is UTF-8.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/expr/ledra_parser.h"
#include "engine/expr/ledra_prscore.h"
#include "platform/codepage.h"
#include "platform/datetime.h"
#include "tools/ledra_tool.h"

namespace ledra::tool {

namespace {

const char* TypeName(TExpressionType type) {
  switch (type) {
    case etInteger:
      return "integer";
    case etString:
      return "string";
    case etBoolean:
      return "boolean";
    case etLargeInt:
      return "largeint";
    case etFloat:
      return "float";
    case etDateTime:
      return "datetime";
    default:
      return "unknown";
  }
}

template <class T>
T Load(const char* value) {
  T v;
  std::memcpy(&v, value, sizeof v);
  return v;
}

// One result as a line of text.
void AppendValue(std::string& out, TExpressionType type, const char* value, int workingCodePage) {
  switch (type) {
    case etString: {
      const std::string_view text(value);
      const std::optional<std::string> utf8 = CodePageToUtf8(workingCodePage, text);
      AppendValidUtf8(out, utf8 ? std::string_view(*utf8) : text);
      break;
    }
    case etBoolean:
      out.append(value[0] != 0 ? "true" : "false");
      break;
    case etInteger:
      out.append(std::to_string(Load<int32_t>(value)));
      break;
    case etLargeInt:
      out.append(std::to_string(Load<int64_t>(value)));
      break;
    case etFloat:
      out.append(FormatShortest(Load<double>(value)));
      break;
    case etDateTime: {
      const double dateTime = Load<double>(value);
      // A date without time of day prints as a date.
      out.append(dateTime == static_cast<double>(static_cast<int64_t>(dateTime))
                     ? FormatIsoDate(dateTime)
                     : FormatIsoDateTime(dateTime));
      break;
    }
    default:
      break;
  }
}

const char* ArgTypeName(char spec) { return TypeName(ExprCharToExprType(spec)); }

// One form of a function: NAME(type, type [, type]) result.
std::string FunctionForm(const TFunction& f) {
  std::string text = f.Name() + "(";
  const std::string& spec = f.TypeSpec();
  const auto required = static_cast<size_t>(std::max(0, f.MinFunctionArg()));
  for (size_t i = 0; i < spec.size(); ++i) {
    if (i >= required) text += "[";
    if (i > 0) text += ", ";
    text += ArgTypeName(spec[i]);
  }
  if (spec.size() > required) text += std::string(spec.size() - required, ']');
  return text + ") " + TypeName(f.ResultType());
}

// One form of an operator: "type OP type -> result", or "OP type -> result" for a unary one.
std::string OperatorForm(const TFunction& f) {
  const std::string& spec = f.TypeSpec();
  std::string text = spec.size() == 1 ? f.Name() + " " + ArgTypeName(spec[0])
                                      : std::string(ArgTypeName(spec[0])) + " " + f.Name() +
                                            " " + ArgTypeName(spec.size() > 1 ? spec[1] : '?');
  return text + " -> " + TypeName(f.ResultType());
}

}  // namespace

void PrintFunctions(std::FILE* out) {
  // The words a filter is compiled with (case-sensitive text comparisons, = matching patterns),
  // straight from the expression engine's word lists.
  std::vector<const TFunction*> words;
  for (const TExpressList* list :
       {&DbfWordsGeneralList(), &DbfWordsSensGeneralList(), &DbfWordsSensPartialList()}) {
    for (int32_t i = 0; i < list->Count(); ++i)
      if (const auto* f = dynamic_cast<const TFunction*>(list->Items(i).get())) words.push_back(f);
  }
  // Operators that take the same forms share a line: tighter binding first.
  struct TGroup {
    std::vector<std::string> Names;
    std::vector<std::string> Forms;  // with the name replaced by "op"
    int32_t Prec;
  };
  std::vector<TGroup> groups;
  std::vector<std::string> names;
  for (const TFunction* f : words)
    if (f->IsOperator() && std::find(names.begin(), names.end(), f->Name()) == names.end())
      names.push_back(f->Name());
  for (const std::string& name : names) {
    TGroup g{{name}, {}, 0};
    for (const TFunction* f : words) {
      if (!f->IsOperator() || f->Name() != name) continue;
      std::string form = OperatorForm(*f);
      form.replace(form.find(name), name.size(), "op");
      g.Forms.push_back(form);
      g.Prec = f->OperPrec();
    }
    std::sort(g.Forms.begin(), g.Forms.end());
    auto same = std::find_if(groups.begin(), groups.end(), [&g](const TGroup& other) {
      return other.Forms == g.Forms && other.Prec == g.Prec;
    });
    if (same != groups.end())
      same->Names.push_back(name);
    else
      groups.push_back(std::move(g));
  }
  std::stable_sort(groups.begin(), groups.end(),
                   [](const TGroup& a, const TGroup& b) { return a.Prec < b.Prec; });
  std::fputs("Operators, tighter binding first (op stands for the operator):\n", out);
  for (const TGroup& g : groups) {
    std::string line = "  ";
    for (const std::string& name : g.Names) line += name + " ";
    line.resize(std::max<size_t>(line.size(), 18), ' ');
    std::string pending;
    for (size_t i = 0; i < g.Forms.size(); ++i) {
      const std::string item = g.Forms[i] + (i + 1 < g.Forms.size() ? "; " : "");
      if (line.size() + item.size() > 100 && line.find_first_not_of(' ', 18) != std::string::npos) {
        std::fprintf(out, "%s\n", line.substr(0, line.find_last_not_of(' ') + 1).c_str());
        line.assign(18, ' ');
      }
      line += item;
    }
    std::fprintf(out, "%s\n", line.c_str());
  }
  std::fputs("  Text compares case-sensitively; = matches a pattern with a leading or trailing *.\n",
             out);
  std::fputs("Functions (optional arguments in brackets):\n", out);
  for (const TFunction* f : words) {
    if (f->IsOperator()) continue;
    std::string line = "  " + FunctionForm(*f);
    if (!f->ShortName().empty()) line += "    also " + f->ShortName();
    std::fprintf(out, "%s\n", line.c_str());
  }
}

int RunFunctions() {
  PrintFunctions(stdout);
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

void ApplyFilter(TToolTable& table, const std::string& expression) {
  table.SetFilterText(expression);
  table.SetFiltered(true);
}

int RunEval(const std::string& path, const std::string& expression) {
  std::unique_ptr<TToolTable> table = OpenTable(path, false);
  VOvoFile* file = table->DbfFile();
  VOvoParser parser(file);
  parser.SetStringFieldMode(smAnsiTrim);
  parser.SetCaseInsensitive(false);
  parser.SetPartialMatch(true);
  const int workingCodePage = parser.WorkingCodePage();
  parser.ParseExpression(parser.TextFromUtf8(expression));
  const TExpressionType type = parser.ResultType();

  TOutput out(stdout);
  std::string& buf = out.Buffer();
  buf.append(TypeName(type));
  buf.push_back('\n');
  for (table->First(); !table->Eof(); table->Next()) {
    AppendValue(buf, type, parser.ExtractFromBuffer(table->RecordImage()), workingCodePage);
    buf.push_back('\n');
    out.MaybeFlush();
  }
  table->Close();
  if (!out.Finish()) {
    std::fputs("ledra: cannot write the output\n", stderr);
    return 1;
  }
  return 0;
}

}  // namespace ledra::tool
