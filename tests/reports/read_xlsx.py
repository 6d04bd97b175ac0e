#!/usr/bin/python3
"""Reads a workbook with openpyxl, an independent reader, and prints what the
report tests check as JSON: every cell's type, value and number format, the
row heights and the sheet's view and print set-up; the second sheet's
values and the workbook's properties."""
import datetime
import json
import sys

import openpyxl


def value(v):
    if isinstance(v, datetime.datetime):
        return v.isoformat()
    if isinstance(v, datetime.time):
        return v.isoformat()
    return v


wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
out = {
    "title": ws.title,
    "cells": [[[c.data_type, value(c.value), c.number_format] for c in row]
              for row in ws.iter_rows()],
    "heights": {str(r): d.height for r, d in ws.row_dimensions.items() if d.height},
    "freeze": ws.freeze_panes,
    "filter": ws.auto_filter.ref,
    "titleRows": ws.print_title_rows,
    "paper": ws.page_setup.paperSize,
    "orientation": ws.page_setup.orientation,
    "fitToPage": ws.sheet_properties.pageSetUpPr.fitToPage if ws.sheet_properties.pageSetUpPr else None,
    "fitToWidth": ws.page_setup.fitToWidth,
    "fitToHeight": ws.page_setup.fitToHeight,
    "margins": [ws.page_margins.left, ws.page_margins.right, ws.page_margins.top,
                ws.page_margins.bottom, ws.page_margins.header, ws.page_margins.footer],
    "header": ws.oddHeader.left.text,
    "headerCentre": ws.oddHeader.center.text,
    "sheets": wb.sheetnames,
    "facts": [[c.value for c in row] for row in wb.worksheets[1].iter_rows()]
    if len(wb.worksheets) > 1 else [],
    "properties": {"title": wb.properties.title, "description": wb.properties.description},
    "footer": [ws.oddFooter.left.text, ws.oddFooter.center.text],
}
json.dump(out, sys.stdout, ensure_ascii=False)
