#!/usr/bin/env python3
"""zkhost validate --junit, read back by two consumers: Python's own XML
parser and junitparser (Debian's python3-junitparser).  Usage:
junit_check.py ZKHOST FIXTURE_DIR"""
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

import junitparser

zkhost, fixtures = sys.argv[1], sys.argv[2]
modules = [os.path.join(fixtures, name + ".so") for name in ("tint_sound", "tint_round_trip", "trail_regrow")]
failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)


with tempfile.TemporaryDirectory() as folder:
    path = os.path.join(folder, "report.xml")
    run = subprocess.run([zkhost, "validate", *modules, "--level", "1", "--seed", "4", "--json",
                          "--junit", path], capture_output=True, text=True)
    expect(run.returncode == 1, f"exit status {run.returncode}")
    import json
    report = json.loads(run.stdout)

    # Python's parser: a suite per record and server, a case per check,
    # the counts and the repeat command as the JSON report has them.
    root = ElementTree.parse(path).getroot()
    expect(root.tag == "testsuites", f"root {root.tag}")
    expected = {}
    for module in report["modules"]:
        expected[module["module"]] = {module["record"]["check"]: module["record"]}
        for server in module["servers"]:
            name = f'{module["module"]} {server["class"]} "{server["name"]}"'
            expected[name] = {check["check"]: check for check in server["checks"]}
    suites = {suite.get("name"): suite for suite in root.findall("testsuite")}
    expect(set(suites) == set(expected), f"suites {sorted(suites)}")
    for name, checks in expected.items():
        suite = suites.get(name)
        if suite is None:
            continue
        cases = {case.get("name"): case for case in suite.findall("testcase")}
        expect(set(cases) == set(checks), f"{name}: cases {sorted(cases)}")
        for check, result in checks.items():
            case = cases.get(check)
            if case is None:
                continue
            failure, skipped = case.find("failure"), case.find("skipped")
            if result["result"] == "fail":
                expect(failure is not None and failure.get("message") == result["detail"]
                       and failure.text.endswith("repeat: " + result["repeat"]),
                       f"{name} {check}: failure {failure}")
            else:
                expect(failure is None, f"{name} {check}: a failure for a {result['result']}")
                expect((skipped is not None) == (result["result"] == "skip"), f"{name} {check}: skipped")
    expect(int(root.get("failures")) == report["counts"]["fail"], "total failures")
    expect(int(root.get("tests")) == sum(report["counts"].values()), "total tests")

    # A JUnit reader: the same cases, and the failures it sees are ours.
    xml = junitparser.JUnitXml.fromfile(path)
    seen = {}
    for suite in xml:
        for case in suite:
            outcome = "pass"
            for result in case.result:
                outcome = "fail" if isinstance(result, junitparser.Failure) else "skip"
            seen[(suite.name, case.name)] = outcome
    wanted = {(name, check): result["result"] for name, checks in expected.items()
              for check, result in checks.items()}
    expect(seen == wanted, f"junitparser read {seen}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print(f"JUnit report read back by two consumers: {len(wanted)} test cases")
