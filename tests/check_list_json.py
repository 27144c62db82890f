"""Parses what `kobrex-list --test --json` prints for the given archives:
one JSON document per archive, each name's UTF-8 form the code page 932
reading of its hex bytes."""
import json
import subprocess
import sys

program, archives = sys.argv[1], sys.argv[2:]
run = subprocess.run([program, "--test", "--json", *archives], capture_output=True, check=False)
text = run.stdout.decode("utf-8")
decoder = json.JSONDecoder()
documents = []
at = 0
while at < len(text):
    if text[at].isspace():
        at += 1
        continue
    document, at = decoder.raw_decode(text, at)
    documents.append(document)
assert [d["archive"] for d in documents] == archives, documents
for document in documents:
    assert document["layout"] in ("arcv", "counted"), document
    assert len(document["members"]) == document["entry_count"], document
    for member in document["members"]:
        for key in ("name", "stored_name", "verdict"):
            raw = bytes.fromhex(member[key + "_hex"])
            assert raw.decode("cp932", errors="replace") == member[key], member
print(f"{len(documents)} documents parsed")
