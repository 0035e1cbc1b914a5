#!/usr/bin/python3
"""Checks the CI workflows in .github/workflows without running them: each file parses as YAML
and has the shape of a workflow (triggers, jobs, a runner and steps for each job, each step one
action or one command); every action is pinned to a version; every repository path a command names
(scripts/..., tests/..., .ci/...) exists, and a script it runs is executable; and no workflow reads
a secret. Debian's python3-yaml reads the files (scripts/setup.sh --tests installs it)."""

import os
import re
import sys

import yaml

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
WORKFLOWS = os.path.join(ROOT, ".github", "workflows")
# The workflows the README names; each must be there.
EXPECTED = ("macos.yml", "linux.yml")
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
    if "secrets." in text:
        problems.append(f"{name}: reads a secret; CI here runs without any")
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


def main():
    problems = []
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
