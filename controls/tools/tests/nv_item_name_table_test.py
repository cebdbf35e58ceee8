"""The NV item name table read as text, apart from the compiler: one row per
item from 0 to 3639 in order, distinct names of the usual form but for the
fourteen known exceptions, the closing row last, the reserved field 0."""
import pathlib
import re
import unittest

TABLE = pathlib.Path(__file__).resolve().parent.parent / "NvItemNameTable.cpp"
ROW = re.compile(r'^\s*\{"([^"\\]*)", (-?\d+), (-?\d+)\},\s*$')

# The names that do not have the form "NV_" + words + "_I".
IRREGULAR = {
    911: "ENV_MULTISLOT_CLASS_I",
    912: "ENV_NON_DRX_TIMER_I",
    918: "NV_ITEM_918",
    **{item: f"NV_ITEM_{item}" for item in range(1851, 1860)},
    1938: "NV_ITEM_1938",
    1939: "NV_ITEM_1939",
}


def read_rows():
    text = TABLE.read_text(encoding="ascii")
    body = text[text.index("NvItemNameTable[kNvItemCount + 1] = {"):]
    body = body[body.index("\n") + 1:body.index("\n};")]
    rows = []
    for line in body.splitlines():
        match = ROW.match(line)
        if match is None:
            raise AssertionError(f"not a row: {line!r}")
        rows.append((match.group(1), int(match.group(2)), int(match.group(3))))
    return rows


class NvItemNameTableTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rows = read_rows()

    def test_one_row_per_item_then_the_closing_row(self):
        self.assertEqual(len(self.rows), 3641)
        self.assertEqual([item for _, item, _ in self.rows], list(range(3641)))
        self.assertEqual({reserved for _, _, reserved in self.rows}, {0})
        self.assertEqual(self.rows[-1], ("NV_MAX_I", 3640, 0))

    def test_names_are_distinct_and_of_the_usual_form_but_for_the_known_ones(self):
        names = [name for name, _, _ in self.rows[:-1]]
        self.assertEqual(len(set(names)), 3640)
        self.assertNotIn("NV_MAX_I", names)
        irregular = {item: name for item, name in enumerate(names)
                     if not re.fullmatch(r"NV_[A-Z0-9]+(_[A-Z0-9]+)*_I", name)}
        self.assertEqual(irregular, IRREGULAR)

    def test_sampled_rows(self):
        samples = {0: "NV_ESN_I", 4: "NV_SCM_I", 71: "NV_BANNER_I", 1958: "NV_PRL_PREF_I",
                   2000: "NV_WLAN_TECH_PREF_I", 3639: "NV_VOIP_DTX_ENABLED_I"}
        for item, name in samples.items():
            self.assertEqual(self.rows[item][0], name, item)


if __name__ == "__main__":
    unittest.main()
