// `ledra eval` and `ledra dump --filter`: expressions over a table's fields from the shell.
//
// The expression is compiled the way a dataset filter is (character fields translated into the
// table's working code page without trailing blanks, the = operator matching patterns with a
// leading or trailing *, case-sensitive), so a text tried here behaves as the same text set as a
// Filter. Output is UTF-8.
#include <cstring>

#include "engine/expr/ledra_parser.h"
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

}  // namespace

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
