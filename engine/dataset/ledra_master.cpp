// TLedra's master-detail link: the link compiles MasterFields against the master's table and
// tells the detail when to apply its range again (the master moved or changed) and when to lift
// it (the master closed or the link went away); the detail turns the expression's value on the
// master's current record into a key of its current index and confines itself to that key.
#include "engine/dataset/ledra_master.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/dataset/ledra.h"
#include "framework/messages.h"
#include "platform/datetime.h"

namespace ledra {

VOvoMasterLink::VOvoMasterLink(TLedra* detail)
    : FDetailDataSet(detail), FParser(std::make_unique<VOvoParser>(nullptr)) {
  OnMasterChange = [detail] { detail->MasterChanged(); };
  OnMasterDisable = [detail] { detail->MasterDisabled(); };
}

VOvoMasterLink::~VOvoMasterLink() = default;

void VOvoMasterLink::SetFieldNames(const std::string& value) {
  if (value == FFieldNames) return;
  FFieldNames = value;
  ActiveChanged();
}

TLedra* VOvoMasterLink::Master() const {
  TDataSet* master = DataSet();
  if (master == nullptr) return nullptr;
  auto* ledra = dynamic_cast<TLedra*>(master);
  if (ledra == nullptr)
    DatabaseError("The master dataset of a master-detail link must be a TLedra dataset");
  return ledra;
}

void VOvoMasterLink::ActiveChanged() {
  FValidExpression = false;
  TLedra* master = nullptr;
  if (Active() && !FFieldNames.empty()) master = Master();
  if (master != nullptr && master->DbfFile() != nullptr) {
    try {
      FParser->SetDbfFile(master->DbfFile());
      // The text is the program's UTF-8; the parser works in the master table's code page.
      FParser->ParseExpression(FParser->TextFromUtf8(FFieldNames));
    } catch (...) {
      // The detail no longer follows any master record: a range left from the previous
      // expression would show the records of a record the master has long left.
      FParser->ClearExpressions();
      if (FDetailDataSet->Active() && OnMasterDisable) OnMasterDisable();
      throw;
    }
    FValidExpression = true;
  } else {
    // Inactive, no expression, or a master open without a table: nothing to follow. The parser
    // lets go of the master's table file, which may be gone before the next activation.
    FParser->ClearExpressions();
    FParser->SetDbfFile(nullptr);
  }
  if (!FDetailDataSet->Active()) return;
  if (FValidExpression) {
    if (OnMasterChange) OnMasterChange();
  } else if (OnMasterDisable) {
    OnMasterDisable();
  }
}

void VOvoMasterLink::LayoutChanged() { ActiveChanged(); }

void VOvoMasterLink::RecordChanged(TField* /*field*/) {
  if (DataSource() == nullptr || DataSource()->State() == dsSetKey) return;
  if (FDetailDataSet->Active() && OnMasterChange) OnMasterChange();
}

void VOvoMasterLink::CheckBrowseMode() {
  if (FDetailDataSet->Active()) FDetailDataSet->CheckBrowseMode();
}

// ---------------------------------------------------------------------------------------------
// The detail's side

TDataSource* TLedra::MasterSource() const { return FMasterLink->DataSource(); }

void TLedra::SetMasterSource(TDataSource* source) {
  // A detail of itself (or of its own detail) would re-apply its range from its own moves.
  if (source != nullptr && source->IsLinkedTo(this)) DatabaseError(SCircularDataLink);
  FMasterLink->SetDataSource(source);
}

const std::string& TLedra::MasterFields() const { return FMasterLink->FieldNames(); }

void TLedra::SetMasterFields(const std::string& value) { FMasterLink->SetFieldNames(value); }

void TLedra::CheckMasterRange() {
  if (FMasterLink->Active() && FMasterLink->ValidExpression() && FIndexFile != nullptr) UpdateRange();
}

namespace {

bool NumericKeyType(char keyType) { return keyType == 'N' || keyType == 'F' || keyType == 'D'; }

}  // namespace

void TLedra::UpdateRange() {
  TLedra* master = FMasterLink->Master();
  VOvoParser* parser = FMasterLink->Parser();
  if (master == nullptr || master->DbfFile() == nullptr) return;
  VOvoFile& masterFile = *master->DbfFile();

  // The master's current record; a master with none (empty, or all filtered out) has its blank
  // record, so the detail shows the records with the blank key rather than stale ones.
  const uint8_t* image = nullptr;
  std::vector<uint8_t> blank;
  if (TRecordBuffer active = master->ActiveBuffer(); active != nullptr) {
    image = RecordImage(active);
  } else {
    blank.resize(static_cast<size_t>(masterFile.RecordSize()));
    masterFile.InitRecord(blank.data());
    image = blank.data();
  }
  const char* value = parser->ExtractFromBuffer(image);
  if (value == nullptr) return;
  const TExpressionType type = parser->ResultType();
  const char keyType = FIndexFile->GetKeyType();
  const size_t keyLen = static_cast<size_t>(std::max(FIndexFile->GetKeyLen(), 0));

  // The key in the detail index's format, with room for the longest key and a terminator.
  std::vector<uint8_t> key(std::max<size_t>(keyLen, 8) + 1, 0);

  if (type == etString) {
    // A single character field gives its bytes as stored (no terminator); any other text ends
    // at its terminator.
    const int32_t fixed = parser->ResultLen();
    const size_t len = !parser->IsExpression() && fixed >= 0 ? static_cast<size_t>(fixed)
                                                               : std::strlen(value);
    std::string text(value, len);
    if (masterFile.UseCodePage() != GetCodePage()) {
      // Across code pages through the program's text: the master's bytes to UTF-8, then to the
      // detail's code page.
      text = TranslateText(master->TranslateText(text, false), true);
    }
    if (NumericKeyType(keyType)) {
      std::string terminated = text.substr(0, 300);
      const uint8_t* numeric =
          FIndexFile->PrepareKey(reinterpret_cast<const uint8_t*>(terminated.c_str()), etString);
      std::memcpy(key.data(), numeric, keyLen);
    } else {
      // Cut to the key length and padded with blanks as the index pads its keys, so a text
      // shorter than the key still finds its records.
      std::memcpy(key.data(),
                  FIndexFile->CharacterKey(reinterpret_cast<const uint8_t*>(text.data()), etString,
                                           text.size()),
                  keyLen);
    }
  } else if (NumericKeyType(keyType)) {
    std::memcpy(key.data(), FIndexFile->PrepareKey(reinterpret_cast<const uint8_t*>(value), type),
                keyLen);
  } else {
    // A date or any other value under a character key, as the index keys such a result.
    std::memcpy(key.data(),
                FIndexFile->CharacterKey(reinterpret_cast<const uint8_t*>(value), type, 0), keyLen);
  }
  SetRangeBuffer(key.data(), key.data());
}

void TLedra::MasterChanged() {
  CheckBrowseMode();
  CheckMasterRange();
}

void TLedra::MasterDisabled() { CancelRange(); }

}  // namespace ledra
