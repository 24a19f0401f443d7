// `ledra dump` and `ledra find`: the records in physical or index order as JSON or CSV.
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/table/ledra_lang.h"
#include "engine/expr/ledra_parser.h"
#include "engine/table/ledra_memo.h"
#include "platform/datetime.h"
#include "platform/host.h"
#include "tools/ledra_tool.h"

namespace ledra::tool {

namespace {

// One value ready for output: JSON writes Number and Bool texts bare and Text quoted; CSV writes
// every text bare (quoted only when it must be) and null as an empty field. Blob holds the raw
// bytes of a binary memo: base64 in JSON, "<blob N bytes>" in CSV.
struct TCell {
  enum TKind : uint8_t { ckNull, ckText, ckNumber, ckBool, ckBlob };
  TKind Kind = ckNull;
  std::string Text;
};

// A column of the dump: the dataset field and its descriptor.
struct TColumn {
  TField* Field;
  const VOvoFieldDef* Def;
  std::string Name;  // UTF-8
  bool Nullable;     // has a bit in _NULLFLAGS
};

std::vector<TColumn> DumpColumns(TToolTable& table) {
  VOvoFile& file = *table.DbfFile();
  const VOvoFieldDef* nullField = file.NullField();
  std::vector<TColumn> columns;
  for (int i = 0; i < table.Fields().Count(); ++i) {
    TField& field = table.Fields()[i];
    const int column = field.FieldNo() - 1;
    if (column < 0 || column >= file.FieldDefs().Count()) continue;
    const VOvoFieldDef& def = file.FieldDefs().Items(column);
    if (&def == nullField) continue;  // a system field, not data
    columns.push_back({&field, &def, TranslateToUtf8(file.UseCodePage(), def.FieldName()),
                       nullField != nullptr && def.NullPosition() >= 0});
  }
  return columns;
}

void AppendBase64(std::string& out, std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i]) << 16) |
                       static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(v >> shift) & 63]);
  }
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i]) << 16) |
                       (two ? static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1]) << 8) : 0u);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(two ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
}

// A value in the framework's native form.
template <class T>
T Load(const unsigned char* native) {
  T value;
  std::memcpy(&value, native, sizeof value);
  return value;
}

// The value of one field of the current record.
TCell ReadCell(const TToolTable& table, const TColumn& column) {
  TField& field = *column.Field;
  const TFieldType type = field.DataType();
  TCell cell;
  if (field.IsBlob()) {
    // A field without a memo block is null, and so is every memo of a missing memo file; one
    // with a block holds a text, maybe empty.
    if (field.IsNull() || dynamic_cast<TNullMemoFile*>(table.DbfFile()->MemoFile()) != nullptr)
      return cell;
    cell.Kind = type == ftMemo ? TCell::ckText : TCell::ckBlob;
    cell.Text = field.AsString();  // text memos in UTF-8, binary ones as stored
    return cell;
  }

  if (type == ftString || type == ftFixedChar || type == ftWideString) {
    // A blank character field is an empty text; only a FoxPro null is null.
    if (column.Nullable && field.IsNull()) return cell;
    cell.Kind = TCell::ckText;
    cell.Text = field.AsString();
    while (!cell.Text.empty() && cell.Text.back() == ' ') cell.Text.pop_back();
    return cell;
  }
  if (type == ftBytes || type == ftVarBytes) {
    if (field.IsNull()) return cell;
    static constexpr char kHex[] = "0123456789ABCDEF";
    cell.Kind = TCell::ckText;
    for (char ch : field.AsString()) {
      const auto c = static_cast<unsigned char>(ch);
      cell.Text.push_back(kHex[c >> 4]);
      cell.Text.push_back(kHex[c & 15]);
    }
    return cell;
  }

  // A null bit wins over the bytes; without one, an empty field (blank text, zero bytes) is null.
  alignas(8) unsigned char native[16] = {};
  if (field.DataSize() > static_cast<int>(sizeof native)) return cell;
  if (field.IsNull() || !field.GetData(native, false)) return cell;
  cell.Kind = TCell::ckNumber;
  switch (type) {
    case ftSmallint:
      cell.Text = std::to_string(Load<int16_t>(native));
      break;
    case ftWord:
      cell.Text = std::to_string(Load<uint16_t>(native));
      break;
    case ftInteger:
    case ftAutoInc:
      cell.Text = std::to_string(Load<int32_t>(native));
      break;
    case ftLargeint:
      // The field's own text: a stored number wider than 64 bits shows as its double, not as 0.
      cell.Text = field.AsString();
      break;
    case ftFloat:
    case ftCurrency: {
      const double v = Load<double>(native);
      if (!std::isfinite(v)) return TCell{};
      const char letter = column.Def->NativeFieldType();
      // Decimal text fields keep their declared decimals; raw doubles print what they hold.
      cell.Text = (letter == 'N' || letter == 'F') ? FormatFixed(v, column.Def->Precision())
                                                   : FormatShortest(v);
      break;
    }
    case ftBCD:
      cell.Text = FormatScaled(Load<int64_t>(native));
      break;
    case ftBoolean:
      // '?' is how dBase marks a logical that was never set.
      if (table.RecordImage()[column.Def->Offset()] == '?') return TCell{};
      cell.Kind = TCell::ckBool;
      cell.Text = Load<uint16_t>(native) != 0 ? "true" : "false";
      break;
    case ftDate:
      cell.Kind = TCell::ckText;
      cell.Text = FormatIsoDate(Load<double>(native));
      break;
    case ftDateTime:
      cell.Kind = TCell::ckText;
      cell.Text = FormatIsoDateTime(Load<double>(native));
      break;
    default:
      return TCell{};
  }
  return cell;
}

void WriteJsonRecord(std::string& out, TToolTable& table, const std::vector<TColumn>& columns,
                     bool showDeleted) {
  out.append("{\"_recno\":");
  out.append(std::to_string(table.PhysicalRecNo()));
  if (showDeleted) out.append(table.IsDeleted() ? ",\"_deleted\":true" : ",\"_deleted\":false");
  for (const TColumn& column : columns) {
    out.push_back(',');
    AppendJsonString(out, column.Name);
    out.push_back(':');
    TCell cell = ReadCell(table, column);
    switch (cell.Kind) {
      case TCell::ckNull:
        out.append("null");
        break;
      case TCell::ckText:
        AppendJsonString(out, cell.Text);
        break;
      case TCell::ckBlob:
        out.push_back('"');
        AppendBase64(out, cell.Text);
        out.push_back('"');
        break;
      case TCell::ckNumber:
      case TCell::ckBool:
        out.append(cell.Text);
        break;
    }
  }
  out.push_back('}');
}

void WriteCsvRecord(std::string& out, TToolTable& table, const std::vector<TColumn>& columns,
                    bool showDeleted) {
  bool first = true;
  if (showDeleted) {
    out.append(table.IsDeleted() ? "true" : "false");
    first = false;
  }
  for (const TColumn& column : columns) {
    if (!first) out.push_back(',');
    first = false;
    TCell cell = ReadCell(table, column);
    if (cell.Kind == TCell::ckBlob)
      out.append("<blob " + std::to_string(cell.Text.size()) + " bytes>");
    else if (cell.Kind != TCell::ckNull)
      AppendCsvField(out, cell.Text);
  }
  out.append("\r\n");
}

}  // namespace

int RunDump(const std::string& path, TDumpFormat format, bool showDeleted,
            const std::string& filter, const TIndexSpec* index, bool firstOnly) {
  // In index order every record is reached by its number, so the dataset shows them all and the
  // deletion flag and the filter are applied here, as the dataset applies them.
  std::unique_ptr<TToolTable> table = OpenTable(path, showDeleted || index != nullptr);
  std::unique_ptr<VOvoParser> filterParser;
  std::unique_ptr<TIndexWalk> walk;
  if (index != nullptr) {
    walk = std::make_unique<TIndexWalk>(*table, *index);
    if (!filter.empty()) {
      filterParser = std::make_unique<VOvoParser>(table->DbfFile());
      filterParser->SetStringFieldMode(smAnsiTrim);
      filterParser->SetPartialMatch(true);
      filterParser->SetCaseInsensitive(false);
      filterParser->ParseExpression(filterParser->TextFromUtf8(filter));
      if (filterParser->ResultType() != etBoolean)
        throw EParserException("The filter expression must give a logical value");
    }
  } else if (!filter.empty()) {
    ApplyFilter(*table, filter);
  }
  // The next record to write; false past the last one.
  TBookmark bookmark(sizeof(int32_t));
  bool started = false;
  const auto step = [&]() -> bool {
    if (!walk) {
      if (started)
        table->Next();
      else
        table->First();
      started = true;
      return !table->Eof();
    }
    if (firstOnly && started) return false;
    for (int32_t recNo; (recNo = walk->Next()) > 0;) {
      if (!table->DbfFile()->AwaitRecord(recNo))
        throw EDbfError(walk->Name() + ": an entry names record " + std::to_string(recNo) +
                        ", which the table does not have (ledra reindex rebuilds the index)");
      std::memcpy(bookmark.data(), &recNo, sizeof recNo);
      table->GotoBookmark(bookmark);
      if (table->PhysicalRecNo() != recNo) continue;
      if (!showDeleted && table->IsDeleted()) continue;
      if (filterParser) {
        const char* verdict = filterParser->ExtractFromBuffer(table->RecordImage());
        if (verdict == nullptr || verdict[0] == 0) continue;
      }
      started = true;
      return true;
    }
    return false;
  };
  const std::vector<TColumn> columns = DumpColumns(*table);
  TOutput out(stdout);
  std::string& buf = out.Buffer();

  if (format == TDumpFormat::dfCsv) {
    bool first = true;
    if (showDeleted) {
      buf.append("_deleted");
      first = false;
    }
    for (const TColumn& column : columns) {
      if (!first) buf.push_back(',');
      first = false;
      AppendCsvField(buf, column.Name);
    }
    buf.append("\r\n");
  }

  bool any = false;
  while (step()) {
    if (format == TDumpFormat::dfJson) {
      buf.append(any ? ",\n" : "[\n");
      WriteJsonRecord(buf, *table, columns, showDeleted);
    } else {
      WriteCsvRecord(buf, *table, columns, showDeleted);
    }
    any = true;
    out.MaybeFlush();
  }
  if (firstOnly && !any) {
    const std::string name = walk->Name();
    walk.reset();
    table->Close();
    std::fprintf(stderr, "ledra: %s: no record with the key %s in %s\n",
                 ExpandFileName(path).c_str(), index->From.value_or("").c_str(), name.c_str());
    return 1;
  }
  if (format == TDumpFormat::dfJson) buf.append(any ? "\n]\n" : "[]\n");
  walk.reset();
  table->Close();
  if (!out.Finish()) {
    std::fputs("ledra: cannot write the output\n", stderr);
    return 1;
  }
  return 0;
}

}  // namespace ledra::tool
