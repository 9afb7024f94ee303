"""The in-toto Statement v1 field rules that the release checks' intoto-readers.py holds the
release's envelopes to, each refusal in its words."""

import importlib.util
import json
import pathlib
import unittest

_PATH = pathlib.Path(__file__).resolve().parent.parent / "intoto-readers.py"
_FOUND = importlib.util.spec_from_file_location("intoto_readers", _PATH)
readers = importlib.util.module_from_spec(_FOUND)
_FOUND.loader.exec_module(readers)

A = "a" * 64
KIND = "https://slsa.dev/verification_summary/v1"


def statement(**fields):
    document = {"_type": "https://in-toto.io/Statement/v1", "predicateType": KIND,
                "predicate": {}, "subject": [{"name": "x.deb", "digest": {"sha256": A}}]}
    document.update(fields)
    return json.dumps({k: v for k, v in document.items() if v is not None}).encode()


class Statement(unittest.TestCase):
    GOOD = [
        (statement(), {"x.deb": A}),
        # Fields the format does not name are ignored, and so is a digest of another algorithm.
        (statement(extension={"a": 1}, subject=[{"name": "x.deb", "uri": "pkg:x",
                                                 "digest": {"sha256": A, "gitBlob": "Z"}}]),
         {"x.deb": A}),
        # The predicate may be left out.
        (statement(predicate=None), {"x.deb": A}),
    ]
    # (payload, words of the refusal)
    BAD = [
        (b"\xff", "its payload is not JSON"),
        (b"[]", "its _type is not https://in-toto.io/Statement/v1"),
        (statement(_type="https://in-toto.io/Statement/v0.1"), "its _type is not"),
        (statement(predicateType=None), "its predicateType is no URI: None"),
        (statement(predicateType="verification summary"), "its predicateType is no URI"),
        (statement(predicateType="https://slsa.dev/provenance/v1"),
         f"its predicateType is https://slsa.dev/provenance/v1, not {KIND}"),
        (statement(predicate=[]), "its predicate is no object"),
        (statement(subject=None), "its subject is no non-empty list"),
        (statement(subject=[]), "its subject is no non-empty list"),
        (statement(subject=["x.deb"]), "a subject has no digest"),
        (statement(subject=[{"name": "x.deb"}]), "a subject has no digest"),
        (statement(subject=[{"name": "x.deb", "digest": {}}]), "a subject has no digest"),
        (statement(subject=[{"name": "x.deb", "digest": {"sha256": 1}}]),
         "a subject's sha256 is no string"),
        (statement(subject=[{"name": "x.deb", "digest": {"sha256": A.upper()}}]),
         "a subject's sha256 is not 64 lowercase hex digits"),
        (statement(subject=[{"name": "x.deb", "digest": {"sha256": A[:63]}}]),
         "a subject's sha256 is not 64 lowercase hex digits"),
        (statement(subject=[{"name": "x.deb", "digest": {"sha512": "b" * 127}}]),
         "a subject's sha512 is not 128 lowercase hex digits"),
        (statement(subject=[{"digest": {"sha256": A}}]), "a subject has no name of its own"),
        (statement(subject=[{"name": "x.deb", "digest": {"sha512": "b" * 128}}]),
         "a subject has no name of its own and sha256"),
        (statement(subject=[{"name": "x.deb", "digest": {"sha256": A}}] * 2),
         "a subject has no name of its own"),
    ]

    def test_good(self):
        for payload, want in self.GOOD:
            with self.subTest(payload=payload):
                self.assertEqual(readers.statement_subjects(payload, KIND)[1], want)

    def test_bad(self):
        for payload, words in self.BAD:
            with self.subTest(payload=payload):
                with self.assertRaises(readers.Refused) as caught:
                    readers.statement_subjects(payload, KIND)
                self.assertIn(words, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
