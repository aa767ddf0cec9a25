#!/usr/bin/env python3
"""The project's own security rules for the forge's workflow files, the
ones a workflow security linter would apply and that the registries
reachable here offer no linter for (docs/windows-ci.md says why):
  workflow_policy.py WORKFLOW...
Prints each finding as FILE: JOB: what, and ends with exit code 1 if there
is one.

- Every action is pinned by a full commit SHA, with its version in a comment
  on the same line: a tag can be moved to other code.
- No trigger that runs with the repository's secrets on a pull request's
  code: pull_request_target, workflow_run.
- The workflow's own permissions are read-only; a job that widens them,
  and every job that reads a secret or the workflow's token, runs on a
  pushed tag alone, which nobody outside the repository can push.
- A checkout keeps no credentials on disk (persist-credentials: false),
  where a later step or an uploaded artifact could take them.
- No expression is written into a script (run:), where a value an attacker
  controls, such as a branch's name, would become shell code: scripts read
  values from the environment.
"""

import pathlib
import re
import sys

import yaml

PINNED = re.compile(r"^[\w.-]+/[\w./-]+@[0-9a-f]{40}$")
VERSION_COMMENT = re.compile(r"#\s*v\d+(\.\d+)*\s*$")
DANGEROUS_TRIGGERS = ("pull_request_target", "workflow_run")
READ_ONLY = ("read", "none")
# The condition that keeps a job to a pushed tag.
TAG_PUSH = ("github.event_name == 'push'", "startsWith(github.ref, 'refs/tags/")
SECRET = re.compile(r"\$\{\{[^}]*\b(secrets\.|github\.token)")


def triggers(workflow):
    # YAML 1.1 reads the key "on" as true.
    on = workflow.get("on", workflow.get(True, {}))
    if isinstance(on, str):
        return [on]
    return list(on)


def read_only(permissions):
    if permissions in ("read-all", {}):
        return True
    return isinstance(permissions, dict) and all(v in READ_ONLY for v in permissions.values())


def on_tag_push_alone(job):
    condition = str(job.get("if", ""))
    return all(part in condition for part in TAG_PUSH)


def findings(path):
    text = path.read_text(encoding="utf-8")
    try:
        workflow = yaml.safe_load(text)
    except yaml.YAMLError as error:
        yield f"not YAML: {error}"
        return
    if not isinstance(workflow, dict):
        yield "not a workflow"
        return
    for line in text.splitlines():
        used = re.match(r"^\s*(?:-\s*)?uses:\s*([^\s#]+)", line)
        if not used or used.group(1).startswith("./"):
            continue
        if not PINNED.match(used.group(1)):
            yield f"{used.group(1)} is not pinned by a full commit SHA"
        elif not VERSION_COMMENT.search(line):
            yield f"{used.group(1)} has no version in a comment beside its SHA"
    for trigger in triggers(workflow):
        if trigger in DANGEROUS_TRIGGERS:
            yield f"the trigger {trigger} runs with the repository's secrets on others' code"
    if not read_only(workflow.get("permissions")):
        yield "the workflow's permissions are not read-only"
    for name, job in (workflow.get("jobs") or {}).items():
        job_text = yaml.safe_dump(job)
        tag_alone = on_tag_push_alone(job)
        if "permissions" in job and not read_only(job["permissions"]) and not tag_alone:
            yield f"{name}: widens its permissions but does not run on a pushed tag alone"
        if SECRET.search(job_text) and not tag_alone:
            yield f"{name}: reads a secret or the token but does not run on a pushed tag alone"
        for step in job.get("steps") or []:
            uses = str(step.get("uses", ""))
            if uses.startswith("actions/checkout@") and \
                    (step.get("with") or {}).get("persist-credentials") is not False:
                yield f"{name}: a checkout keeps its credentials (persist-credentials: false)"
            if "${{" in str(step.get("run", "")):
                yield (f"{name}: the step {step.get('name', uses)!r} writes an expression into "
                       "its script: pass it through env")


def main():
    found = 0
    for name in sys.argv[1:]:
        for finding in findings(pathlib.Path(name)):
            print(f"{name}: {finding}")
            found += 1
    if not sys.argv[1:]:
        print("workflow_policy.py: no workflow to check", file=sys.stderr)
        return 2
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
