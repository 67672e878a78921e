#!/usr/bin/env python3
"""The network engine's whole answer on real lists and real requests, against
a recorded copy.

`ovcore check` loads EasyList + EasyPrivacy and answers every request of the
adblock and clean corpora (decision, first rule, redirect and the ten result
lists, rule texts and kinds in order). Each corpus's answers, one JSON line
per request, are kept xz-compressed in tests/app/data/engine_answers/: a
change to the engine's indexing or storage must leave every line as it is.

    engine_answers.py OVCORE DATA_DIR [--update]

Exits 77 (skipped) when the lists or the corpora are not installed.
"""

import lzma
import os
import subprocess
import sys

LISTS = "/usr/share/chromium/extensions/ublock-origin/assets/thirdparties/easylist/"
RULES = [LISTS + "easylist.txt", LISTS + "easyprivacy.txt"]
CORPORA = ["adblock", "clean"]
GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "engine_answers")
SHOWN = 5  # differing requests printed in full


def answers(ovcore, corpus_file):
    args = [ovcore, "check"]
    for rules in RULES:
        args += ["--rules", rules]
    with open(corpus_file, "rb") as requests:
        done = subprocess.run(args, stdin=requests, capture_output=True, check=True)
    return done.stdout.decode().splitlines()


def compare(corpus, requests, got, want):
    if len(got) != len(want):
        print(f"{corpus}: {len(got)} answers, {len(want)} recorded")
        return False
    differing = [i for i in range(len(got)) if got[i] != want[i]]
    for i in differing[:SHOWN]:
        print(f"{corpus}: request {i + 1}: {requests[i]}\n  now:      {got[i]}\n  recorded: {want[i]}")
    if differing:
        print(f"{corpus}: {len(differing)} of {len(got)} answers differ")
        return False
    print(f"{corpus}: {len(got)} answers as recorded")
    return True


def main():
    if len(sys.argv) not in (3, 4) or (len(sys.argv) == 4 and sys.argv[3] != "--update"):
        print(__doc__)
        return 2
    ovcore, data = sys.argv[1], sys.argv[2]
    update = len(sys.argv) == 4
    files = {c: os.path.join(data, f"requests-{c}.jsonl") for c in CORPORA}
    missing = [f for f in RULES + list(files.values()) if not os.path.exists(f)]
    if missing:
        print("skipped: not installed: " + ", ".join(missing))
        return 77
    ok = True
    for corpus in CORPORA:
        got = answers(ovcore, files[corpus])
        golden = os.path.join(GOLDEN, corpus + ".jsonl.xz")
        if update:
            with lzma.open(golden, "wt", preset=9) as out:
                out.write("\n".join(got) + "\n")
            print(f"{corpus}: {len(got)} answers recorded in {golden}")
            continue
        with lzma.open(golden, "rt") as recorded, open(files[corpus]) as requests:
            ok &= compare(corpus, requests.read().splitlines(), got, recorded.read().splitlines())
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
