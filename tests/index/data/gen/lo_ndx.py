#!/usr/bin/python3
"""Writes towns.dbf and its NDX files through LibreOffice's dBase driver, driven headless.

Not part of the build. To rerun (Debian: libreoffice-calc libreoffice-base python3-uno):
  /usr/bin/python3 lo_ndx.py /tmp/lo      # then copy /tmp/lo/*.dbf *.ndx into ../libreoffice/
"""
import os
import random
import subprocess
import sys
import time

import uno
from com.sun.star.connection import NoConnectException

OUT = os.path.abspath(sys.argv[1])
PIPE = "ledra_fixtures"
ROWS = 600  # enough for NDX trees of more than one level


def rows():
    # Deterministic data: names from a small syllable set (many duplicates and shared prefixes),
    # numbers with negatives and fractions, dates over two centuries.
    rnd = random.Random(11)
    syl = ["ka", "ra", "mi", "lo", "an", "ve", "to", "su", "Be", "Ol", "Ze"]
    out = []
    for i in range(ROWS):
        name = "".join(rnd.choice(syl) for _ in range(rnd.randint(1, 5)))
        num = round(rnd.uniform(-5000, 5000), 2) if i % 7 else rnd.randint(-50, 50)
        y, m, d = rnd.randint(1890, 2090), rnd.randint(1, 12), rnd.randint(1, 28)
        out.append((name, num, "%04d-%02d-%02d" % (y, m, d)))
    return out


def main():
    os.makedirs(OUT, exist_ok=True)
    for f in os.listdir(OUT):
        os.remove(os.path.join(OUT, f))
    office = subprocess.Popen(["soffice", "--headless", "--invisible", "--norestore",
                               "--nologo", "--accept=pipe,name=%s;urp;" % PIPE])
    try:
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext(
            "com.sun.star.bridge.UnoUrlResolver", local)
        for _ in range(120):
            try:
                ctx = resolver.resolve(
                    "uno:pipe,name=%s;urp;StarOffice.ComponentContext" % PIPE)
                break
            except NoConnectException:
                time.sleep(0.5)
        smgr = ctx.ServiceManager
        dm = smgr.createInstanceWithContext("com.sun.star.sdbc.DriverManager", ctx)
        url = "sdbc:dbase:" + uno.systemPathToFileUrl(OUT)
        conn = dm.getConnection(url)
        catalog = dm.getDriverByURL(url).getDataDefinitionByConnection(conn)
        # The driver's SQL has no CREATE TABLE: the table is made through its table API.
        tables = catalog.getTables()
        tdesc = tables.createDataDescriptor()
        tdesc.setPropertyValue("Name", "towns")
        tcols = tdesc.getColumns()
        for name, typ, size, scale in (("NAME", 12, 14, 0), ("NUM", 3, 9, 2), ("BORN", 91, 8, 0)):
            c = tcols.createDataDescriptor()  # typ: sdbc DataType VARCHAR, DECIMAL, DATE
            c.setPropertyValue("Name", name)
            c.setPropertyValue("Type", typ)
            c.setPropertyValue("Precision", size)
            c.setPropertyValue("Scale", scale)
            tcols.appendByDescriptor(c)
        tables.appendByDescriptor(tdesc)
        tables.refresh()
        # Rows go in through an updatable result set (the driver's INSERT statement refuses).
        st = conn.createStatement()
        st.ResultSetConcurrency = 1008  # UPDATABLE
        st.ResultSetType = 1004  # SCROLL_INSENSITIVE
        rs = st.executeQuery("SELECT NAME, NUM, BORN FROM towns")
        for name, num, born in rows():
            d = uno.createUnoStruct("com.sun.star.util.Date")
            d.Year, d.Month, d.Day = (int(x) for x in born.split("-"))
            rs.moveToInsertRow()
            rs.updateString(1, name)
            rs.updateDouble(2, num)
            rs.updateDate(3, d)
            rs.insertRow()
        table = tables.getByName("towns")
        for ixname, col in (("tname", "NAME"), ("tnum", "NUM"), ("tdate", "BORN")):
            indexes = table.getIndexes()
            desc = indexes.createDataDescriptor()
            desc.setPropertyValue("Name", ixname)
            desc.setPropertyValue("IsUnique", False)
            cols = desc.getColumns()
            c = cols.createDataDescriptor()
            c.setPropertyValue("Name", col)
            cols.appendByDescriptor(c)
            try:
                indexes.appendByDescriptor(desc)
                print("index", ixname, "made")
            except Exception as e:  # a key type the driver refuses
                print("index", ixname, "refused:", e)
        conn.close()
    finally:
        office.terminate()
        office.wait(60)


main()
