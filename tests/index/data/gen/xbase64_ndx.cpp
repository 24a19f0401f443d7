// Builds single-page NDX files over people.dbf through libxbase64. Its record appends fail on
// 64-bit hosts (a seek past the end), so people_dbf.py writes the table and this program only
// opens it, creates the indexes and fills them with ReIndex.
//
// Not part of the build. To rerun (Debian: libxbase64-dev), from tests/index/data:
//   g++ -std=c++17 -o /tmp/xbase64_ndx gen/xbase64_ndx.cpp -lxbase64
//   cd xbase64 && python3 ../gen/people_dbf.py people.dbf && /tmp/xbase64_ndx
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
