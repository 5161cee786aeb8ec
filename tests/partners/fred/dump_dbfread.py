#!/usr/bin/env python3
"""Prints a DBF table as the independent reader dbfread sees it, as JSON:
{"live": [[value, ...], ...], "deleted": [[...], ...]}, one list per record
in file order, without the _NullFlags column. Dates are "yyyy-MM-dd",
date-times "yyyy-MM-dd hh:mm:ss", currency a number."""
import datetime
import decimal
import json
import sys

import dbfread


def plain(value):
    if isinstance(value, datetime.datetime):
        return value.strftime('%Y-%m-%d %H:%M:%S')
    if isinstance(value, datetime.date):
        return value.strftime('%Y-%m-%d')
    if isinstance(value, decimal.Decimal):
        return float(value)
    return value


table = dbfread.DBF(sys.argv[1], load=True, char_decode_errors='strict')
columns = [f.name for f in table.fields if f.type != '0']
print(json.dumps({
    'live': [[plain(r[c]) for c in columns] for r in table.records],
    'deleted': [[plain(r[c]) for c in columns] for r in table.deleted],
}))
