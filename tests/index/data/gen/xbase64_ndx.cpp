// Writes people.dbf with single-page NDX files through libxbase64 (which builds only single-page
// trees reliably on 64-bit hosts, so the table stays small).
//
// Not part of the build. To rerun (Debian: libxbase64-dev):
//   g++ -std=c++17 -o /tmp/xbase64_ndx xbase64_ndx.cpp -lxbase64
//   mkdir -p /tmp/x64 && cd /tmp/x64 && /tmp/xbase64_ndx
//   cp people.dbf pname.ndx pnum.ndx pdate.ndx <tests/index/data>/xbase64/
#include <xbase64/xbase64.h>

#include <cstdio>

int main() {
  xbXBase x;
  xbDbf dbf(&x);
  if (dbf.OpenDatabase("people.dbf") != XB_NO_ERROR) return 1;
  // The indexes are created over the filled table and built by ReIndex.
  xbNdx name(&dbf), num(&dbf), born(&dbf);
  if (name.CreateIndex("pname.ndx", "NAME", XB_NOT_UNIQUE, XB_OVERLAY) != XB_NO_ERROR) return 2;
  if (num.CreateIndex("pnum.ndx", "NUM", XB_NOT_UNIQUE, XB_OVERLAY) != XB_NO_ERROR) return 3;
  if (born.CreateIndex("pdate.ndx", "BORN", XB_NOT_UNIQUE, XB_OVERLAY) != XB_NO_ERROR) return 4;
  for (xbNdx* ix : {&name, &num, &born}) {
    const xbShort rc = ix->ReIndex();
    if (rc != XB_NO_ERROR) {
      std::fprintf(stderr, "reindex: %d\n", rc);
      return 6;
    }
  }
  dbf.CloseDatabase();
  return 0;
}
