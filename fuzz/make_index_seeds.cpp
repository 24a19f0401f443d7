// Writes the seed inputs of index_fuzz into a directory (fuzz/corpus/index): MDX and NDX images
// of the fuzz target's table, made by the engine itself, each behind the byte that picks the kind
// (odd: MDX). Small pages-full of keys give multi-level trees, so the fuzzer starts from inner
// pages, trailing pointers and several tags.
//
//   c++ -std=c++20 -I. fuzz/make_index_seeds.cpp -Lbuild/debug -lledra_engine $(pkg-config
//   --libs icu-uc icu-i18n) -fsanitize=address,undefined -o /tmp/seeds && /tmp/seeds fuzz/corpus/index
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/index/ledra_idxfile.h"
#include "engine/table/ledra_dbffile.h"
#include "platform/stream.h"

using namespace ledra;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string out = argv[1];
  struct TSeed {
    const char* name;
    bool mdx;
    int rows;
  } const seeds[] = {{"ndx-small", false, 3}, {"ndx-levels", false, 40}, {"mdx-tags", true, 200}};
  for (const TSeed& s : seeds) {
    // The table of the fuzz target: NAME C(10), NUM N(8), here with more rows.
    std::vector<uint8_t> t(32 + 64 + 1, 0);
    t[0] = 3;
    t[8] = static_cast<uint8_t>(t.size());
    t[10] = 19;
    std::memcpy(&t[32], "NAME", 4);
    t[32 + 11] = 'C';
    t[32 + 16] = 10;
    std::memcpy(&t[64], "NUM", 3);
    t[64 + 11] = 'N';
    t[64 + 16] = 8;
    t.back() = 0x0D;
    auto table = std::make_unique<VOvoFile>();
    table->SetStream(std::make_shared<TMemoryStream>(std::make_shared<std::vector<uint8_t>>(t)));
    table->SetMode(pfMemoryOpen);
    table->Open();
    auto image = std::make_shared<std::vector<uint8_t>>();
    auto idx = std::make_unique<TIndexFile>(table.get());
    idx->SetFileName(s.mdx ? "seed.mdx" : "seed.ndx");
    idx->SetStream(std::make_shared<TMemoryStream>(image));
    idx->SetMode(pfMemoryCreate);
    idx->Open();
    idx->CreateIndex("NUM", "NUM", 0);
    if (s.mdx) {
      idx->CreateIndex("NAME", "NAME", ixDescending);
      idx->CreateIndex("NAME", "PK", ixPrimary);
    }
    TIndexFile* raw = idx.get();
    table->AddIndexFile(std::move(idx));
    for (int i = 0; i < s.rows; ++i) {
      char rec[20];
      std::snprintf(rec, sizeof rec, " N%-9d%8d", i * 7 % 300, (i * 37) % 101 - 50);
      try {
        table->Insert(reinterpret_cast<uint8_t*>(rec));
      } catch (const EDbfError&) {
        // a repeated NAME refused by PK
      }
    }
    raw->Flush();
    std::ofstream f(out + "/" + s.name, std::ios::binary);
    const char kind = s.mdx ? 1 : 0;
    f.write(&kind, 1);
    f.write(reinterpret_cast<const char*>(image->data()), static_cast<std::streamsize>(image->size()));
  }
  return 0;
}
