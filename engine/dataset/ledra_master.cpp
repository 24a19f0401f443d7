// TLedra's master-detail link.
#include "engine/dataset/ledra_master.h"

#include "engine/dataset/ledra.h"

namespace ledra {

VOvoMasterLink::VOvoMasterLink(TLedra* detail) : FDetailDataSet(detail) {}

VOvoMasterLink::~VOvoMasterLink() = default;

void VOvoMasterLink::SetFieldNames(const std::string& value) {
  if (value == FFieldNames) return;
  FFieldNames = value;
  ActiveChanged();
}

void VOvoMasterLink::ActiveChanged() {}
void VOvoMasterLink::CheckBrowseMode() {}
void VOvoMasterLink::LayoutChanged() { ActiveChanged(); }
void VOvoMasterLink::RecordChanged(TField* /*field*/) {}

// ---------------------------------------------------------------------------------------------
// The detail's side

TDataSource* TLedra::MasterSource() const { return FMasterLink->DataSource(); }

void TLedra::SetMasterSource(TDataSource* source) { FMasterLink->SetDataSource(source); }

const std::string& TLedra::MasterFields() const { return FMasterLink->FieldNames(); }

void TLedra::SetMasterFields(const std::string& value) { FMasterLink->SetFieldNames(value); }

}  // namespace ledra
