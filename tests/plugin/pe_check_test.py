#!/usr/bin/python3
"""Shows that pe_check.py catches faults: each case damages one field of a copy of the built DLL.

Usage: pe_check_test.py PATH/TO/VL_DREN.dll
"""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pe_check  # noqa: E402

DLL_PATH = None


def put(data, offset, layout, *values):
    struct.pack_into(layout, data, offset, *values)


def export_table(image, field_offset):
    """An RVA field of the export directory."""
    return image.at("<I", image.directory(0)[0] + field_offset)[0]


def replace_bytes(data, old, new):
    start = bytes(data).index(old)
    data[start:start + len(old)] = new


def rename_export_dll(data, image):
    put(data, image.offset(export_table(image, 12)), "4s", b"VL_X")


def shift_ordinal_base(data, image):
    put(data, image.offset(image.directory(0)[0] + 16), "<I", 2)


def add_slot(data, image):
    functions = export_table(image, 28)
    (proc,) = image.at("<I", functions + 4)
    put(data, image.offset(functions + 4 * 4), "<I", proc)  # ordinal 5


def empty_slot_3(data, image):
    put(data, image.offset(export_table(image, 28) + 2 * 4), "<I", 0)  # FilterOption's slot


def move_entry_point(data, image):
    (title,) = image.at("<I", export_table(image, 28))
    put(data, image.optional + 16, "<I", title)


def rename_export(data, image):
    replace_bytes(data, b"FilterProc\0", b"FilterPrac\0")


def import_other_dll(data, image):
    replace_bytes(data, b"USER32.dll\0", b"USER33.dll\0")


def string_language_entry(image):
    """RVA of the directory entry for the RT_STRING block's (first) language."""
    root, _ = image.directory(2)
    (named, ids) = image.at("<HH", root + 12)
    for i in range(named + ids):
        kind, types = image.at("<II", root + 16 + 8 * i)
        if kind == pe_check.RT_STRING:
            (_, names) = image.at("<II", root + (types & 0x7FFFFFFF) + 16)
            return root + (names & 0x7FFFFFFF) + 16
    raise AssertionError("no string table")


def string_block_offset(image):
    root, _ = image.directory(2)
    (_, leaf) = image.at("<II", string_language_entry(image))
    (data_rva,) = image.at("<I", root + leaf)
    return image.offset(data_rva)


def change_title(data, image):
    start = string_block_offset(image) + 2 * 4 + 2
    data[start:start + 8] = "Vrex".encode("utf-16-le")


def move_title_to_101(data, image):
    # Same block size: one more empty string before the title, one fewer after it.
    start = string_block_offset(image)
    data[start:start + 40] = struct.pack("<5H", 0, 0, 0, 0, 0) + struct.pack("<H", 4) + \
        "Vrel".encode("utf-16-le") + bytes(2 * 10)


def change_string_language(data, image):
    put(data, image.offset(string_language_entry(image)), "<I", 1031)


def clear_dll_flag(data, image):
    put(data, image.pe_offset + 4 + 18, "<H", image.characteristics & ~pe_check.FILE_DLL)


def make_32_bit_machine(data, image):
    put(data, image.pe_offset + 4, "<H", 0x14C)


FAULTS = [
    (rename_export_dll, "export directory name"),
    (shift_ordinal_base, "ordinal base"),
    (add_slot, "ordinal 5 is exported"),
    (empty_slot_3, "ordinal 3 is empty, wanted FilterOption"),
    (move_entry_point, "entry point"),
    (rename_export, "ordinal 2"),
    (import_other_dll, "user33.dll"),
    (change_title, "string 100"),
    (move_title_to_101, "other strings"),
    (change_string_language, "language 1031"),
    (clear_dll_flag, "not flagged as an executable DLL"),
    (make_32_bit_machine, "not x86-64"),
]


class PeCheck(unittest.TestCase):
    def setUp(self):
        with open(DLL_PATH, "rb") as file:
            self.original = file.read()

    def test_built_dll_passes(self):
        _, failures = pe_check.check(self.original)
        self.assertEqual(failures, [])

    def test_each_fault_is_reported(self):
        for damage, expected in FAULTS:
            with self.subTest(damage.__name__):
                data = bytearray(self.original)
                damage(data, pe_check.Image(self.original))
                _, failures = pe_check.check(bytes(data))
                self.assertTrue(any(expected in failure for failure in failures),
                                "%r not among %s" % (expected, failures))


if __name__ == "__main__":
    DLL_PATH = sys.argv.pop(1)
    unittest.main()
