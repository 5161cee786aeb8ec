#!/usr/bin/env python3
"""The model generator on small tables: accessor names, what takes part in
isValid (optional fields do not, nonempty ones by their text), and tables it
must refuse."""
import atexit
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

GENERATOR = sys.argv.pop(1)


def generate(table_text):
    folder = tempfile.mkdtemp()
    atexit.register(shutil.rmtree, folder, True)
    table = os.path.join(folder, "models.table")
    with open(table, "w", encoding="utf-8") as f:
        f.write(table_text)
    result = subprocess.run([sys.executable, GENERATOR, "--table", table, "--prefix", "T_", "--namespace", "t",
                             "--include-dir", "x/t", "--out", os.path.join(folder, "out")],
                            capture_output=True, text=True)
    return result, os.path.join(folder, "out")


def read(folder, name):
    with open(os.path.join(folder, name), encoding="utf-8") as f:
        return f.read()


class GenModels(unittest.TestCase):
    def test_names_and_validity(self):
        result, out = generate("""
model T_Range
    from_date   datetime
    to          string optional
model T_Entry
    data_source string
    update_request T_Range optional
    entries     list T_Range
""")
        self.assertEqual(result.returncode, 0, result.stderr)
        header = read(out, "T_Entry.h")
        self.assertIn("QString getDataSource() const;", header)
        self.assertIn("void setUpdateRequest(const T_Range &update_request);", header)
        self.assertIn("bool is_entries_Valid() const;", header)
        self.assertIn('#include "x/t/T_Range.h"', header)
        source = read(out, "T_Entry.cpp")
        valid = source[source.index("bool T_Entry::isValid() const"):]
        valid = valid[:valid.index("}")]
        self.assertIn("m_data_source_isValid", valid)
        self.assertIn("m_entries_isValid", valid)
        self.assertNotIn("m_update_request_isValid", valid)
        self.assertIn("restruntime::fromJsonArray(m_entries, value)", source)
        self.assertIn("return true;", read(out, "T_Object.cpp"))

    def test_nonempty_fields_are_judged_by_their_text(self):
        result, out = generate("""
model T_Login
    name        string nonempty
    key         string nonempty
    note        string
""")
        self.assertEqual(result.returncode, 0, result.stderr)
        source = read(out, "T_Login.cpp")
        valid = source[source.index("bool T_Login::isValid() const"):]
        valid = valid[:valid.index("}")]
        self.assertIn("!m_name.isEmpty()", valid)
        self.assertIn("!m_key.isEmpty()", valid)
        self.assertNotIn("m_name_isValid", valid)
        self.assertIn("m_note_isValid", valid)

    def test_refused_tables(self):
        for table in ("    stray string\n", "model T_A\n    b T_Missing\n", "model T_A\n    b list\n",
                      "model T_A\n    b int32 nonempty\n"):
            result, _ = generate(table)
            self.assertNotEqual(result.returncode, 0, table)


if __name__ == "__main__":
    unittest.main()
