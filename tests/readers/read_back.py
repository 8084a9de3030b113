#!/usr/bin/env python3
"""Reads a .dbf table through an independent library and prints what it saw.

    read_back.py READER TABLE

READER: dbfread (python3-dbfread), dbf (python3-dbf), ogr (python3-gdal),
xbase (Perl XBase, libdbd-xbase-perl), pgdbf (pgdbf: accepted or not, only).

Prints one JSON object: {"fields": [[name, type, width, decimals], ...],
"records": [{"deleted": bool, "values": [str or null, ...]}, ...]}, names and
types as the reader gives them (ogr: its own type names). Values are right-
stripped strings or null; numbers unpadded, dates YYYYMMDD, logicals T/F.
ogr cannot see inside deleted records: they come with "values": null.
pgdbf prints {"accepted": true}. A .cpg beside the table sets the encoding.
Exit 0 read, 1 bad usage, 2 reader not installed, 3 reader refused the table
(printing {"error": "..."}).
"""
import codecs
import datetime
import importlib
import json
import os
import shutil
import subprocess
import sys

# Debian installs the libraries for /usr/bin/python3; another python3 first
# on PATH (pyenv, a venv) can still load them from there.
DIST = "/usr/lib/python3/dist-packages"
if os.path.isdir(DIST) and DIST not in sys.path:
    sys.path.append(DIST)


class NotInstalled(Exception):
    pass


def need(reader, module):
    try:
        return importlib.import_module(module)
    except ImportError:
        raise NotInstalled(reader)


def text(v):
    if v is None or isinstance(v, bool):
        return {None: None, True: "T", False: "F"}[v]
    if isinstance(v, datetime.date):
        return v.isoformat() if isinstance(v, datetime.datetime) else v.strftime("%Y%m%d")
    if isinstance(v, float):
        return str(int(v)) if v.is_integer() else repr(v)
    if isinstance(v, bytes):
        v = v.decode("latin-1")
    return str(v).rstrip()


def beside(table, exts):
    base = os.path.splitext(table)[0]
    return next((base + e for e in exts if os.path.exists(base + e)), None)


def read_dbfread(table, enc):
    dbfread = need("dbfread", "dbfread")

    class EitherFlag(bytes):
        # dbfread yields the records whose flag byte equals the one it is
        # given; this one equals both flags and remembers which it met.
        def __eq__(self, other):
            self.last = other
            return other in (b" ", b"*")
        __hash__ = bytes.__hash__

    t = dbfread.DBF(table, encoding=enc, char_decode_errors="strict")
    flag = EitherFlag(b" ")
    return ([[f.name, f.type, f.length, f.decimal_count] for f in t.fields],
            [{"deleted": flag.last == b"*", "values": [text(v) for v in r.values()]}
             for r in t._iter_records(flag)])


def read_dbf(table, enc):
    dbf = need("dbf", "dbf")
    if enc:  # python3-dbf knows UTF-8 only as "utf8"
        enc = {"utf-8": "utf8"}.get(codecs.lookup(enc).name, enc)
    t = dbf.Table(table, codepage=enc) if enc else dbf.Table(table)
    with t.open(dbf.READ_ONLY):
        fields = [[n, chr(t.field_info(n)[0])] + list(t.field_info(n)[1:3])
                  for n in t.field_names]
        return fields, [{"deleted": dbf.is_deleted(r), "values": [
            None if v is dbf.Null else text(v) for v in r]} for r in t]


def read_ogr(table, enc):
    gdal, ogr = need("ogr", "osgeo.gdal"), need("ogr", "osgeo.ogr")
    gdal.UseExceptions()
    ds = gdal.OpenEx(table, gdal.OF_VECTOR, allowed_drivers=["ESRI Shapefile"],
                     open_options=["ENCODING=" + enc] if enc else [])
    layer = ds.GetLayer(0)
    defs = [layer.GetLayerDefn().GetFieldDefn(i)
            for i in range(layer.GetLayerDefn().GetFieldCount())]
    fields = [[d.GetName(), d.GetTypeName(), d.GetWidth(), d.GetPrecision()]
              for d in defs]
    records = []
    gdal.PushErrorHandler("CPLQuietErrorHandler")  # deleted ids complain
    for fid in range(layer.GetFeatureCount()):
        f = layer.GetFeature(fid)
        vals = None
        if f is not None:
            vals = [text(f.GetField(i)) if f.IsFieldSetAndNotNull(i) else None
                    for i in range(len(defs))]
            vals = [v.replace("/", "") if v and d.GetType() == ogr.OFTDate
                    else v for v, d in zip(vals, defs)]  # OGR: YYYY/MM/DD
        records.append({"deleted": f is None, "values": vals})
    gdal.PopErrorHandler()
    return fields, records


PERL = r'''use XBase; use JSON::PP;
my $t = XBase->new(name => $ARGV[0]) or die XBase->errstr;
my ($n, $ty, $w, $d) = map { [$t->$_] }
  qw(field_names field_types field_lengths field_decimals);
my @f = map { [$n->[$_], $ty->[$_], $w->[$_], $d->[$_]] } 0 .. $#$n;
my @r = map { my ($del, @v) = $t->get_record($_);
  die $t->errstr unless defined $del;
  { deleted => $del ? JSON::PP::true : JSON::PP::false,
    values => [map { defined $_ ? "$_" : undef } @v] } } 0 .. $t->last_record;
print JSON::PP->new->ascii->encode({fields => \@f, records => \@r});'''


def read_xbase(table, enc):
    if not shutil.which("perl") or subprocess.run(
            ["perl", "-MXBase", "-e", "1"], capture_output=True).returncode:
        raise NotInstalled("xbase")
    p = subprocess.run(["perl", "-e", PERL, table], capture_output=True)
    if p.returncode:
        raise ValueError(p.stderr.decode("latin-1").strip())
    out = json.loads(p.stdout)
    logical = [f[1] == "L" for f in out["fields"]]
    records = []
    for rec in out["records"]:  # Perl hands over the file's bytes
        vals = [None if v is None else
                v.encode("latin-1").decode(enc or "latin-1", "replace").rstrip()
                for v in rec["values"]]
        records.append({"deleted": rec["deleted"], "values": [
            {"1": "T", "0": "F"}.get(v, v) if lg else v
            for v, lg in zip(vals, logical)]})
    return out["fields"], records


def read_pgdbf(table, enc):
    if not shutil.which("pgdbf"):
        raise NotInstalled("pgdbf")
    memo = beside(table, (".dbt", ".DBT", ".fpt", ".FPT"))
    p = subprocess.run(["pgdbf"] + (["-m", memo] if memo else []) + [table],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if p.returncode:
        raise ValueError(p.stderr.decode("latin-1").strip() or
                         "pgdbf exited %d" % p.returncode)
    return None, None


READERS = {"dbfread": read_dbfread, "dbf": read_dbf, "ogr": read_ogr,
           "xbase": read_xbase, "pgdbf": read_pgdbf}


def main(argv):
    if len(argv) != 3 or argv[1] not in READERS:
        sys.stderr.write("usage: read_back.py {%s} TABLE\n" % "|".join(READERS))
        return 1
    table = argv[2]
    cpg = beside(table, (".cpg", ".CPG"))
    enc = open(cpg).read().strip() or None if cpg else None
    try:
        fields, records = READERS[argv[1]](table, enc)
    except NotInstalled as e:
        sys.stderr.write("reader not installed: %s\n" % e)
        return 2
    except Exception as e:  # a refusal, whatever the library raises
        print(json.dumps({"error": "%s: %s" % (type(e).__name__, e)}))
        return 3
    print(json.dumps({"accepted": True} if fields is None else
                     {"fields": fields, "records": records}, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
