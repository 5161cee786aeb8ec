#!/usr/bin/env python3
"""Writes the Fred Dispense fixtures with the independent `dbf` package.

    python3 make_fixtures.py            (from anywhere; writes beside itself)

DBFS/    a Fred data folder: the nine tables the script poll and the folder
         detection read, one script per edge case (see the test for which).
analytics/DBFS/
         a Fred data folder for the analytics extraction and the drug code
         tables: audit records around one window, a script on a generic
         code, the patient table with all its columns, drug barcodes.
reader/  tables for the reader's agreement with dbfread: every field type,
         memos, deleted records, both code pages, versions 0x30, 0x31, 0x03.
The files are committed; run this again only to change them.
"""
import datetime
import os
import shutil

import dbf

HERE = os.path.dirname(os.path.abspath(__file__))


def table(path, spec, rows, codepage='cp1252', kind='vfp', deleted=()):
    for ext in ('.dbf', '.fpt'):
        if os.path.exists(path + ext):
            os.remove(path + ext)
    t = dbf.Table(path + '.dbf', spec, codepage=codepage, dbf_type=kind)
    t.open(dbf.READ_WRITE)
    for row in rows:
        t.append(row)
    for index in deleted:
        dbf.delete(t[index])
    t.close()


def right_justify(path, name, rows=None):
    """Moves a C field's text to the right of its cell, as Fred stores
    right-justified numbers; the dbf package itself always left-justifies."""
    with open(path + '.dbf', 'r+b') as f:
        head = f.read(32)
        count = int.from_bytes(head[4:8], 'little')
        header_length = int.from_bytes(head[8:10], 'little')
        record_length = int.from_bytes(head[10:12], 'little')
        offset, at = 1, 32
        while True:
            f.seek(at)
            descriptor = f.read(32)
            if descriptor[0] == 0x0D:
                raise KeyError(name)
            length = descriptor[16]
            if descriptor[:11].rstrip(b'\0').decode().lower() == name:
                break
            offset += length
            at += 32
        for i in range(count) if rows is None else rows:
            f.seek(header_length + i * record_length + offset)
            cell = f.read(length)
            f.seek(header_length + i * record_length + offset)
            f.write(cell.strip().rjust(length))


def d(y, m, day):
    return datetime.date(y, m, day)


def fred(folder):
    os.makedirs(folder, exist_ok=True)
    table(os.path.join(folder, 'confsys'), 'ctermid C(20); csysdbpath C(60)',
          [('TERMINAL', '\\\\server\\Fred/dbfs')])
    table(os.path.join(folder, 'script'),
          'srxno C(10); spatno C(8); sdoccode C(8); sdocname C(40); sdocpresno C(10); spharminit C(4); '
          'sdispdate D; sdrugcode C(10); sdrugdesc M; sqty N(8,2); sstatus C(1)',
          [('         1', 'P1', 'D1', 'Dr Sam Ng', '1234567', 'PH1', d(2024, 3, 1), 'S8DRUG',
            'Oxycodone 5 mg tablets, café strength ' + 'x' * 120, 20.5, 'O'),
           ('         2', 'P2', 'NONE', 'Dr Jane Citizen', '0', 'PH1', d(2024, 3, 2), 'PRIV8A', 'Private 8A', 1, 'X'),
           ('         3', 'P3', 'NONE', 'Dr', '', 'PH1', d(2024, 3, 2), 'BLANK8', '', 2, 'D'),
           ('         4', 'P1', 'NONE', 'Dr John van Berg', '55', 'PH1', d(2024, 3, 3), 'PLAIN', 'Plain', 3, ' '),
           ('         5', 'NOPAT', 'D1', 'Dr Sam Ng', '1', 'PH1', d(2024, 3, 1), 'PLAIN', 'No patient', 1, ' '),
           ('         6', 'P1', 'D1', 'Dr Sam Ng', '1', 'PH1', d(2024, 2, 29), 'PLAIN', 'Day before', 1, ' '),
           ('         7', 'P1', 'D1', 'Dr Sam Ng', '1', 'ZZ', d(2024, 3, 1), 'PLAIN', 'No pharmacist', 1, ' ')],
          deleted=(2,))
    right_justify(os.path.join(folder, 'script'), 'srxno')
    table(os.path.join(folder, 'patient'),
          'pnumber C(8); pfirstname C(20); psurname C(20); pbirthdate D; psex C(1); paddress C(40); '
          'psuburb C(20); ppostcode C(4); pemail C(40); pphoneno C(15); pmedicare C(11)',
          [('P1', ' Ann', 'Lee', d(1970, 1, 2), 'M', '1 Main St', 'Brisbane', '4000', 'ann@mail.au',
            '0412 345 678', '29512345611'),
           ('P2', 'Bob', 'Ray', d(1980, 5, 6), 'm', '2 High St', 'Carlton', '3053', '', '03 9555 1234',
            '2951234563'),
           ('P3', 'Cat', 'Fox', d(1990, 7, 8), 'F', '3 Low St', 'Hobart', '7000', '', '', '')])
    table(os.path.join(folder, 'doctor'),
          'drcode C(8); drfname C(20); drsname C(20); draddress C(40); drsuburb C(20); drpostcode C(4); '
          'drphoneno C(15); drmobile C(15); dremail C(40)',
          [('D1', 'Sam', 'Ng', '5 Rd', 'Toowong', '4066', '07 3333 4444', '0400 000 000', 'sam@clinic.org')])
    table(os.path.join(folder, 'pharmdet'), 'pharminit C(4); pharmfname C(20); pharmsname C(20)',
          [('PH1', 'Pat', 'Chen'), ('ZZ2', 'Nobody', 'Used')])
    table(os.path.join(folder, 'pharmdetext'), 'pdeinit C(4); pdeahprano C(13)', [('PH1', 'PHA0001234567')])
    table(os.path.join(folder, 'drugamt'), 'amtdcode C(10); tpp C(20)',
          [('S8DRUG', 'TPP-S8'), ('PLAIN', 'TPP-PLAIN')])
    table(os.path.join(folder, 'drug'), 'dcode C(10); dschedule C(3); dpacksize N(5,0)',
          [('S8DRUG', '8', 20), ('BLANK8', '8', 30), ('PLAIN', '4', 100)])
    right_justify(os.path.join(folder, 'drug'), 'dschedule', rows=[1])  # '  8'
    table(os.path.join(folder, 'drugpriv'), 'dcode C(10); dschedule C(3)', [('PRIV8A', '8A'), ('PLAIN', '8')])


def reader(folder):
    os.makedirs(folder, exist_ok=True)
    types = os.path.join(folder, 'types')
    table(types, 'name C(12); qty N(8,2); count N(6,0); ratio F(10,3); n I; born D; seen T; ok L; memo M; '
                 'cost Y; real B',
          [('  leading', 1.5, 42, 0.125, -7, d(2024, 3, 1), datetime.datetime(2024, 3, 1, 10, 5, 7), True,
            'A memo longer than one block of the memo file: ' + 'é€' * 60, 12.5, 2.5),
           ('€ and é', None, None, None, 0, None, None, None, '', 0, 0),
           ('deleted', 3, 3, 3, 3, d(1999, 12, 31), datetime.datetime(1999, 12, 31, 23, 59, 59), False,
            'gone', 1, 1)],
          deleted=(2,))
    right_justify(types, 'name')
    table(os.path.join(folder, 'cp437'), 'text C(20)', [('ÄÖÜ äöü ß',), ('░▒▓ │┤ αΣ',)], codepage='cp437')
    table(os.path.join(folder, 'dbase3'), 'name C(10); amount N(10,2); day D; flag L',
          [('one', 1.25, d(2020, 2, 29), True), ('two', -3, None, False), ('three', 0, d(2000, 1, 1), None)],
          kind='db3', deleted=(1,))
    # Version 0x31 (a table with an autoincrement field) reads the same.
    for ext in ('.dbf', '.fpt'):
        shutil.copyfile(types + ext, os.path.join(folder, 'types31') + ext)
    with open(os.path.join(folder, 'types31.dbf'), 'r+b') as f:
        f.write(b'\x31')


PATIENT_COLUMNS = (
    'pnumber psurname pfirstname ptitle paddress psuburb ppostcode pfamcode psex pphoneno pemail pstatus ptype '
    'pconctype pconcno pconcvdate prepatno prepatcol psafentno pbirthdate pmedicare pmedicdate pallergy pdebtor_p '
    'pdebtcode pdiscount pdocbag pnursecode proomno pbedno purnumber pwardno padmission paccttype pmailcat phfundid '
    'phftable phfundmno pinsvdate powescript prptonfile pgenonly pautorecpt papplygst pprvfeemup pmcconsent '
    'pfamilyind prxcnt psafeamt poutrxcnt poutsnamt pchartdt pchartdur').split()
PATIENT_TYPES = {'pbirthdate': 'D', 'pconcvdate': 'D', 'pmedicdate': 'D', 'pinsvdate': 'D', 'pchartdt': 'D',
                 'pdiscount': 'N(6,2)', 'prxcnt': 'N(5,0)', 'psafeamt': 'N(8,2)', 'poutrxcnt': 'N(5,0)',
                 'poutsnamt': 'N(8,2)', 'pchartdur': 'N(4,0) null'}


def patient_row(number, surname, first, born, rx_count, chart_duration):
    given = {'pnumber': number, 'psurname': surname, 'pfirstname': first, 'pbirthdate': born,
             'prxcnt': rx_count, 'pchartdur': chart_duration}
    row = []
    for name in PATIENT_COLUMNS:
        kind = PATIENT_TYPES.get(name, 'C(12)')
        if name in given:
            row.append(given[name])
        elif kind == 'D':
            row.append(None)
        elif kind.startswith('N'):
            row.append(0)
        else:
            row.append(name[1:5].upper())
    return tuple(row)


def analytics(folder):
    os.makedirs(folder, exist_ok=True)
    t = datetime.datetime
    table(os.path.join(folder, 'auditrx'), 'srxno C(10); sdatetime T',
          [('1', t(2024, 3, 1, 9, 0, 0)),     # exactly the window's start
           ('2', t(2024, 3, 1, 12, 0, 0)),    # drug code G
           ('1', t(2024, 3, 1, 15, 30, 0)),   # the same script again
           ('4', t(2024, 3, 2, 9, 0, 0)),     # exactly the window's end
           ('3', t(2024, 2, 29, 10, 0, 0)),   # before the window
           ('5', t(2024, 3, 1, 18, 0, 0))])   # a drug without a drugamt row
    table(os.path.join(folder, 'script'),
          'srxno C(10); spatno C(8); sdrugcode C(10); sgencode C(10); sqty N(8,2) null; sdispdate D',
          [('1', 'P1', 'PLAIN', '', 20.5, d(2024, 3, 1)),
           ('2', 'P1', 'G', 'GEN1', None, d(2024, 3, 1)),
           ('3', 'P2', 'PLAIN', '', 1, d(2024, 2, 29)),
           ('4', 'P2', 'PLAIN', '', 2, d(2024, 3, 2)),
           ('5', 'P3', 'NOAMT', '', 3, d(2024, 3, 1))])
    table(os.path.join(folder, 'patient'),
          '; '.join(name + ' ' + PATIENT_TYPES.get(name, 'C(12)') for name in PATIENT_COLUMNS),
          [patient_row('P1', 'Lee', 'Ann', d(1970, 1, 2), 3, 15),
           patient_row('P2', 'Ray', 'Bob', d(1980, 5, 6), 1, None),
           patient_row('P3', 'Fox', 'Cat', None, 0, 5),
           patient_row('P4', 'Day', 'Dan', d(2000, 1, 1), 0, 0)])
    table(os.path.join(folder, 'drugamt'), 'amtdcode C(10); tpp C(20)',
          [('PLAIN', 'TPP-PLAIN'), ('GEN1', 'TPP-GEN1'), ('G', 'TPP-G'), ('S8DRUG', ' TPP-S8')])
    table(os.path.join(folder, 'drug'), 'dcode C(10); dschedule C(3); dpacksize N(5,0)',
          [('PLAIN', '4', 100), ('S8DRUG', '8', 20), ('NOPACK', '2', None)])
    right_justify(os.path.join(folder, 'drug'), 'dschedule', rows=[1])  # '  8'
    table(os.path.join(folder, 'drugapn'), 'dadcode C(10); daapn C(20)',
          [('PLAIN', '9300001'), ('S8DRUG', '9300002'), ('PLAIN', '9300003'), ('S8DRUG', '9300003')])
    right_justify(os.path.join(folder, 'drugapn'), 'daapn', rows=[0])  # '      9300001'


fred(os.path.join(HERE, 'DBFS'))
reader(os.path.join(HERE, 'reader'))
analytics(os.path.join(HERE, 'analytics', 'DBFS'))
