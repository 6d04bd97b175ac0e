#!/usr/bin/python3
"""Reads a CSV export with Python's csv module as a spreadsheet-less script
would, and prints its rows as JSON."""
import csv
import json
import sys

with open(sys.argv[1], encoding="utf-8-sig", newline="") as f:
    json.dump(list(csv.reader(f, delimiter=";")), sys.stdout, ensure_ascii=False)
