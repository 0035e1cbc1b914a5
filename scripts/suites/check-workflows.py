#!/usr/bin/python3
"""Checks the CI workflows in .github/workflows without running them: each file parses as YAML
and has the shape of a workflow (triggers, jobs, a runner and steps for each job, each step one
action or one command); every action is pinned to a version; every repository path a command names
(scripts/..., tests/..., .ci/...) exists, and a script it runs is executable; and no workflow reads
a secret. Debian's python3-yaml reads the files (scripts/setup.sh --tests installs it)."""

import glob
import os
import re
import sys

import yaml

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
WORKFLOWS = os.path.join(ROOT, ".github", "workflows")
# The workflows the documentation names; each must be there.
EXPECTED = ("macos.yml", "linux.yml", "release.yml")
# The one workflow that may read secrets: it signs and notarizes.
SECRETS_ALLOWED = "release.yml"
SECRET = re.compile(r"\bsecrets\.([A-Za-z_][A-Za-z0-9_]*)")
# The first major of each of GitHub's own actions that runs on Node 24.
NODE24_MAJORS = {"actions/checkout": 5, "actions/cache": 5, "actions/setup-node": 5,
                 "actions/upload-artifact": 6, "actions/download-artifact": 7}
# A path into the repository as a command names it.
REPO_PATH = re.compile(r"(?<![\w./-])((?:\./)?(?:scripts|tests|\.ci)/[\w./-]*\w)")
ACTION = re.compile(r"^[\w.-]+/[\w./-]+@[\w.-]+$")


def check_step(where, step, problems):
    if not isinstance(step, dict):
        problems.append(f"{where}: a step must be a mapping")
        return
    kinds = [k for k in ("uses", "run") if k in step]
    if len(kinds) != 1:
        problems.append(f"{where}: a step needs exactly one of 'uses' and 'run'")
        return
    if "uses" in step:
        uses = step["uses"]
        if isinstance(uses, str) and uses.startswith("./"):
            if not os.path.isdir(os.path.join(ROOT, uses)):
                problems.append(f"{where}: local action {uses} does not exist")
        elif not isinstance(uses, str) or not ACTION.match(uses):
            problems.append(f"{where}: action {uses!r} is not owner/name@version")
        else:
            action, version = uses.split("@", 1)
            major = re.match(r"v(\d+)", version)
            least = NODE24_MAJORS.get(action)
            if least and major and int(major.group(1)) < least:
                problems.append(f"{where}: {uses} runs on Node 20, which the runners dropped; use @v{least} or later")
        return
    run = step["run"]
    if not isinstance(run, str) or not run.strip():
        problems.append(f"{where}: 'run' must be a non-empty command")
        return
    workdir = step.get("working-directory")
    if workdir is not None and not os.path.isdir(os.path.join(ROOT, workdir)):
        problems.append(f"{where}: working-directory {workdir} does not exist")
    for path in REPO_PATH.findall(run):
        full = os.path.join(ROOT, path)
        if not os.path.exists(full):
            problems.append(f"{where}: {path} does not exist in the repository")
        elif os.path.isfile(full) and (path.startswith(("scripts/", "./scripts/", ".ci/"))
                                       and not os.access(full, os.X_OK)):
            problems.append(f"{where}: {path} is not executable")


def check_workflow(name, text, problems):
    try:
        workflow = yaml.safe_load(text)
    except yaml.YAMLError as error:
        problems.append(f"{name}: not YAML: {error}")
        return
    if not isinstance(workflow, dict):
        problems.append(f"{name}: not a mapping")
        return
    # YAML 1.1 reads the key `on` as the boolean true.
    if "on" not in workflow and True not in workflow:
        problems.append(f"{name}: no triggers ('on')")
    if not isinstance(workflow.get("name"), str):
        problems.append(f"{name}: no name")
    secrets = sorted(set(SECRET.findall(text)))
    if "secrets." in text and name != SECRETS_ALLOWED:
        problems.append(f"{name}: reads a secret; only {SECRETS_ALLOWED} may, which signs and notarizes")
    elif secrets:
        documented = documentation()
        for secret in secrets:
            if not re.search(rf"\b{secret}\b", documented):
                problems.append(f"{name}: reads the secret {secret}, which neither the README nor docs/ names")
    jobs = workflow.get("jobs")
    if not isinstance(jobs, dict) or not jobs:
        problems.append(f"{name}: no jobs")
        return
    for job_id, job in jobs.items():
        where = f"{name}: job {job_id}"
        if not isinstance(job, dict):
            problems.append(f"{where}: not a mapping")
            continue
        if not job.get("runs-on"):
            problems.append(f"{where}: no runs-on")
        steps = job.get("steps")
        if not isinstance(steps, list) or not steps:
            problems.append(f"{where}: no steps")
            continue
        for index, step in enumerate(steps, 1):
            label = step.get("name", step.get("uses", "")) if isinstance(step, dict) else ""
            check_step(f"{where}, step {index} ({label})", step, problems)


def documentation():
    texts = []
    for path in [os.path.join(ROOT, "README.md")] + sorted(glob.glob(os.path.join(ROOT, "docs", "*.md"))):
        with open(path, encoding="utf-8") as f:
            texts.append(f.read())
    return "\n".join(texts)


# Workflows the check must refuse, each with the problem it must name; and one it must pass.
STEP = "    steps:\n      - uses: actions/checkout@v5\n"
JOB = "name: t\non: push\njobs:\n  j:\n    runs-on: macos-15\n"
SELF_TEST = [
    ("macos.yml", JOB + STEP + "      - run: echo ${{ secrets.DEVELOPER_ID_APPLICATION }}\n", "only release.yml may"),
    ("release.yml", JOB + STEP + "      - run: echo ${{ secrets.NOT_NAMED_ANYWHERE_XYZ }}\n", "NOT_NAMED_ANYWHERE_XYZ"),
    ("linux.yml", JOB + "    steps:\n      - uses: actions/upload-artifact@v4\n", "runs on Node 20"),
    ("linux.yml", JOB + "    steps:\n      - uses: actions/checkout@main\n", None),
    ("release.yml", JOB + STEP + "      - run: echo ${{ secrets.DEVELOPER_ID_APPLICATION }}\n", None),
]


def self_test():
    failures = []
    for name, text, expected in SELF_TEST:
        problems = []
        check_workflow(name, text, problems)
        if expected is None and problems:
            failures.append(f"self-test: a good {name} was refused: {problems}")
        elif expected is not None and not any(expected in p for p in problems):
            failures.append(f"self-test: {name} was not refused for '{expected}': {problems}")
    return failures


def main():
    problems = self_test()
    names = sorted(os.listdir(WORKFLOWS)) if os.path.isdir(WORKFLOWS) else []
    for expected in EXPECTED:
        if expected not in names:
            problems.append(f"{expected}: missing from .github/workflows")
    for name in names:
        if not name.endswith((".yml", ".yaml")):
            continue
        with open(os.path.join(WORKFLOWS, name), encoding="utf-8") as f:
            check_workflow(name, f.read(), problems)
        print(f"read    .github/workflows/{name}")
    for problem in problems:
        print(f"FAILED  {problem}")
    print(f"check-workflows: {len(names)} files, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
