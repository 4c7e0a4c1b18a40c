"""Runs the layering check on the fixture trees and on the project itself.
Usage: check_layering_test.py <check-layering.py> <project root>"""
import os
import subprocess
import sys

checker, root = sys.argv[1], sys.argv[2]
fixtures = os.path.join(root, 'tests', 'fixtures', 'layering')

# (tree, exit status, texts the output must hold)
CASES = [
    (os.path.join(fixtures, 'clean'), 0, ['layering clean: 3 libraries, 1 program(s), 4 files']),
    (os.path.join(fixtures, 'upward'), 1, [
        'base/shared/shared.h:3: #include "base/base.h": fw_base_shared may not include fw_base;',
        'the links of fw_base_shared reach no library (DEPS at base/shared/CMakeLists.txt:1)',
        '1 fault(s)']),
    (os.path.join(fixtures, 'cycle'), 1, [
        'library cycle: fw_a -> fw_b -> fw_a (declared at a/CMakeLists.txt:1, b/CMakeLists.txt:1)',
        '1 fault(s)']),
    (root, 0, ['layering clean:']),
]

failed = 0
for tree, status, texts in CASES:
    run = subprocess.run([sys.executable, checker, tree], capture_output=True, text=True, timeout=60)
    out = run.stdout + run.stderr
    missing = [t for t in texts if t not in out]
    if run.returncode != status or missing:
        failed += 1
        print(f'FAIL {tree}: exit {run.returncode}, expected {status}; missing {missing}\n{out}')
    else:
        print(f'ok   {tree}')
sys.exit(1 if failed else 0)
