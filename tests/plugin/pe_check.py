#!/usr/bin/python3
"""Checks the PE structure of the built VL_DREN.dll: format, exports, entry point, imports, resources.

Usage: pe_check.py PATH/TO/VL_DREN.dll
Prints a short report and exits with 1 on any mismatch (2 when the file is not a PE image at all).
"""
import struct
import sys

MACHINE_AMD64 = 0x8664
PE32_PLUS = 0x20B
FILE_DLL = 0x2000
FILE_EXECUTABLE = 0x0002
RT_DIALOG = 5
RT_STRING = 6
LANGUAGE_EN_US = 1033

EXPORT_NAME = "VL_DREN.dll"
EXPORT_SLOTS = 10
REQUIRED_EXPORTS = {1: "FilterGetTitle", 2: "FilterProc", 3: "FilterOption", 10: "_DllMainCRTStartup"}
ALLOWED_IMPORTS = {"kernel32.dll", "user32.dll", "msvcrt.dll"}
TITLE_ID = 100
TITLE = "Vrel"


class NotPE(Exception):
    pass


class Image:
    """The file's bytes with its sections, for reading by RVA."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise NotPE("no MZ header")
        (self.pe_offset,) = self.unpack("<I", 0x3C)
        if data[self.pe_offset:self.pe_offset + 4] != b"PE\0\0":
            raise NotPE("no PE signature")
        header = self.pe_offset + 4
        (self.machine, section_count, _, _, _, optional_size,
         self.characteristics) = self.unpack("<HHIIIHH", header)
        self.optional = header + 20
        (self.magic,) = self.unpack("<H", self.optional)
        self.sections = []
        table = self.optional + optional_size
        for i in range(section_count):
            name, virtual_size, rva, raw_size, raw_offset = self.unpack("<8sIIII", table + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode("ascii", "replace"),
                                  rva, max(virtual_size, raw_size), raw_size, raw_offset))

    def unpack(self, layout, offset):
        size = struct.calcsize(layout)
        if offset < 0 or offset + size > len(self.data):
            raise NotPE("read past the end of the file at 0x%x" % offset)
        return struct.unpack_from(layout, self.data, offset)

    def offset(self, rva):
        for _, start, size, raw_size, raw_offset in self.sections:
            if start <= rva < start + size:
                if rva - start >= raw_size:
                    raise NotPE("RVA 0x%x lies in uninitialised data" % rva)
                return raw_offset + rva - start
        raise NotPE("RVA 0x%x is in no section" % rva)

    def at(self, layout, rva):
        return self.unpack(layout, self.offset(rva))

    def c_string(self, rva):
        start = self.offset(rva)
        end = self.data.index(b"\0", start)
        return self.data[start:end].decode("latin-1")

    def entry_point(self):
        return self.unpack("<I", self.optional + 16)[0]

    def directory(self, index):
        """(rva, size) of a data directory; (0, 0) when the header has fewer."""
        (count,) = self.unpack("<I", self.optional + 108)
        if index >= count:
            return 0, 0
        return self.unpack("<II", self.optional + 112 + 8 * index)


def read_exports(image):
    rva, size = image.directory(0)
    if rva == 0:
        return None
    (_, _, _, _, name_rva, base, function_count, name_count,
     functions, names, ordinals) = image.at("<IIHHIIIIIII", rva)
    slots = [image.at("<I", functions + 4 * i)[0] for i in range(function_count)]
    named = []
    for i in range(name_count):
        (name_pointer,) = image.at("<I", names + 4 * i)
        (index,) = image.at("<H", ordinals + 2 * i)
        named.append((image.c_string(name_pointer), base + index))
    forwarded = {base + i for i, slot in enumerate(slots) if rva <= slot < rva + size}
    return {"name": image.c_string(name_rva), "base": base, "slots": slots,
            "named": named, "forwarded": forwarded}


def read_imports(image):
    dlls = []
    rva, _ = image.directory(1)
    if rva:
        descriptor = rva
        while True:
            fields = image.at("<IIIII", descriptor)
            if not any(fields):
                break
            dlls.append(image.c_string(fields[3]))
            descriptor += 20
    delayed = []
    rva, _ = image.directory(13)
    if rva:
        descriptor = rva
        while True:
            fields = image.at("<IIIIIIII", descriptor)
            if not any(fields):
                break
            delayed.append(image.c_string(fields[1]))
            descriptor += 32
    return dlls, delayed


def read_resources(image):
    """Every resource as (type, name, language, data bytes); ids are ints, names strings."""
    root, _ = image.directory(2)
    if root == 0:
        return []

    def entries(table):
        _, _, _, _, named_count, id_count = image.at("<IIHHHH", root + table)
        for i in range(named_count + id_count):
            key, target = image.at("<II", root + table + 16 + 8 * i)
            if key & 0x80000000:
                (length,) = image.at("<H", root + (key & 0x7FFFFFFF))
                start = image.offset(root + (key & 0x7FFFFFFF) + 2)
                key = image.data[start:start + 2 * length].decode("utf-16-le")
            yield key, target

    resources = []
    for kind, types in entries(0):
        for name, names in entries(types & 0x7FFFFFFF):
            for language, leaf in entries(names & 0x7FFFFFFF):
                if leaf & 0x80000000:
                    raise NotPE("resource tree deeper than three levels")
                data_rva, data_size, _, _ = image.at("<IIII", root + leaf)
                start = image.offset(data_rva)
                resources.append((kind, name, language, image.data[start:start + data_size]))
    return resources


def string_block(data):
    """The sixteen strings of one RT_STRING block."""
    strings, offset = [], 0
    for _ in range(16):
        if offset + 2 > len(data):
            raise NotPE("string block truncated")
        (length,) = struct.unpack_from("<H", data, offset)
        strings.append(data[offset + 2:offset + 2 + 2 * length].decode("utf-16-le"))
        offset += 2 + 2 * length
    return strings


def check(data):
    """Returns (report lines, failures) for the DLL's bytes."""
    report, failures = [], []

    def expect(condition, message):
        if not condition:
            failures.append(message)

    image = Image(data)
    kind = "PE32+" if image.magic == PE32_PLUS else "PE magic 0x%x" % image.magic
    machine = "x86-64" if image.machine == MACHINE_AMD64 else "machine 0x%x" % image.machine
    dll = "DLL" if image.characteristics & FILE_DLL else "not a DLL"
    report.append("format: %s %s %s" % (kind, machine, dll))
    expect(image.magic == PE32_PLUS, "not PE32+")
    expect(image.machine == MACHINE_AMD64, "not x86-64")
    expect(image.characteristics & FILE_DLL and image.characteristics & FILE_EXECUTABLE,
           "not flagged as an executable DLL")

    exports = read_exports(image)
    if exports is None:
        failures.append("no export directory")
    else:
        report.append("exports: name %s, ordinal base %d, %d slots"
                      % (exports["name"], exports["base"], len(exports["slots"])))
        expect(exports["name"] == EXPORT_NAME, "export directory name is %r" % exports["name"])
        expect(exports["base"] == 1, "ordinal base is %d" % exports["base"])
        expect(len(exports["slots"]) == EXPORT_SLOTS, "%d export slots" % len(exports["slots"]))
        names_by_ordinal = {}
        for name, ordinal in exports["named"]:
            names_by_ordinal.setdefault(ordinal, []).append(name)
        listed = [name for name, _ in exports["named"]]
        expect(listed == sorted(listed, key=lambda n: n.encode()),
               "export names not in sorted order (the loader looks them up by binary search)")
        expect(not exports["forwarded"], "forwarded exports at %s" % sorted(exports["forwarded"]))
        for index, rva in enumerate(exports["slots"]):
            ordinal = exports["base"] + index
            names = names_by_ordinal.pop(ordinal, [])
            wanted = REQUIRED_EXPORTS.get(ordinal)
            if rva == 0:
                report.append("  @%-2d (empty)" % ordinal)
                expect(not names, "names %s at empty ordinal %d" % (names, ordinal))
                expect(wanted is None, "ordinal %d is empty, wanted %s" % (ordinal, wanted))
                continue
            report.append("  @%-2d %s at RVA 0x%x" % (ordinal, ", ".join(names) or "(no name)", rva))
            if wanted is not None:
                expect(names == [wanted], "ordinal %d is %s, wanted %s" % (ordinal, names, wanted))
            else:
                failures.append("ordinal %d is exported (%s), wanted empty" % (ordinal, names or "no name"))
        for ordinal, names in sorted(names_by_ordinal.items()):
            failures.append("names %s point at ordinal %d, outside the table" % (names, ordinal))

        entry = image.entry_point()
        slot10 = exports["slots"][9] if len(exports["slots"]) >= 10 else None
        report.append("entry point: RVA 0x%x, %s" % (entry, "the export at ordinal 10"
                                                      if entry == slot10 else "NOT the export at ordinal 10"))
        expect(entry == slot10, "entry point 0x%x is not the RVA exported at ordinal 10" % entry)

    dlls, delayed = read_imports(image)
    report.append("imports: %s" % ", ".join(dlls))
    lower = {name.lower() for name in dlls}
    expect(lower <= ALLOWED_IMPORTS, "imports from %s" % sorted(lower - ALLOWED_IMPORTS))
    expect(ALLOWED_IMPORTS <= lower, "no imports from %s" % sorted(ALLOWED_IMPORTS - lower))
    if delayed:
        report.append("delay-loaded imports: %s" % ", ".join(delayed))
        extra = {name.lower() for name in delayed} - ALLOWED_IMPORTS
        expect(not extra, "delay-loaded imports from %s" % sorted(extra))

    resources = read_resources(image)
    strings = [r for r in resources if r[0] == RT_STRING]
    others = [r for r in resources if r[0] != RT_STRING]
    block = TITLE_ID // 16 + 1
    for _, name, language, data in strings:
        try:
            texts = string_block(data)
        except NotPE as error:
            failures.append("string block %s: %s" % (name, error))
            continue
        for index, text in enumerate(texts):
            if text:
                string_id = (name - 1) * 16 + index if isinstance(name, int) else name
                report.append("string table: id %s, language %s: %r" % (string_id, language, text))
        expect(name == block and language == LANGUAGE_EN_US,
               "string block %s in language %s, wanted block %d in language %d"
               % (name, language, block, LANGUAGE_EN_US))
        if name == block:
            expect(texts[TITLE_ID % 16] == TITLE, "string %d is %r, wanted %r"
                   % (TITLE_ID, texts[TITLE_ID % 16], TITLE))
            expect(not any(t for i, t in enumerate(texts) if i != TITLE_ID % 16),
                   "other strings beside %d in block %d" % (TITLE_ID, block))
    expect(len(strings) == 1, "%d string blocks, wanted exactly one" % len(strings))
    for kind, name, language, data in others:
        report.append("resource: type %s, name %s, language %s, %d bytes%s"
                      % (kind, name, language, len(data),
                         " (the options dialog's template)" if kind == RT_DIALOG else ""))
        expect(kind == RT_DIALOG and name == "MSCDLG",
               "unexpected resource: type %s, name %s" % (kind, name))
    return report, failures


def main(argv):
    if len(argv) != 2:
        print("usage: pe_check.py PATH/TO/VL_DREN.dll", file=sys.stderr)
        return 2
    with open(argv[1], "rb") as file:
        data = file.read()
    try:
        report, failures = check(data)
    except NotPE as error:
        print("%s: not a readable PE image: %s" % (argv[1], error))
        return 2
    print("%s (%d bytes)" % (argv[1], len(data)))
    for line in report:
        print(line)
    for failure in failures:
        print("MISMATCH: %s" % failure)
    print("PE check: %s" % ("passed" if not failures else "%d mismatches" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
