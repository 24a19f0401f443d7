#include <cstdio>
#include "engine/dataset/ledra.h"

int main() {
  ledra::TLedra table;
  table.SetTableName("/data/phones.dbf");   // a relative name is found beside the program
  table.Open();
  for (table.First(); !table.Eof(); table.Next())
    std::printf("%s: %s\n", table.FieldByName("NAME").AsString().c_str(),
                table.FieldByName("TEL").AsString().c_str());
}
