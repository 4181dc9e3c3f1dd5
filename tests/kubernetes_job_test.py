#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""kubernetes_job_test.py JOB_YAML VERSION

The Kubernetes Job in deploy/ runs this version's image once, as nobody,
under a memory limit equal to its request, and keeps the pod for reading.
Exit 77 where PyYAML is not installed."""
import re
import sys

try:
    import yaml
except ImportError:
    print("SKIP: PyYAML is not installed (apt-get install python3-yaml)")
    sys.exit(77)

path, version = sys.argv[1], sys.argv[2]
with open(path, encoding="utf-8") as f:
    documents = [d for d in yaml.safe_load_all(f) if d is not None]

failures = []


def expect(what, actual, expected):
    if actual != expected:
        failures.append(f"{what}: {actual!r}, expected {expected!r}")


expect("documents", len(documents), 1)
job = documents[0]
expect("apiVersion", job.get("apiVersion"), "batch/v1")
expect("kind", job.get("kind"), "Job")
spec = job.get("spec", {})
expect("spec.backoffLimit", spec.get("backoffLimit"), 0)
pod = spec.get("template", {}).get("spec", {})
expect("restartPolicy", pod.get("restartPolicy"), "Never")
pod_security = pod.get("securityContext", {})
expect("pod runAsNonRoot", pod_security.get("runAsNonRoot"), True)
expect("pod runAsUser", pod_security.get("runAsUser"), 65534)
containers = pod.get("containers", [])
expect("containers", len(containers), 1)
for container in containers:
    name, _, tag = container.get("image", "").rpartition(":")
    expect("image name", name.rsplit("/", 1)[-1], "heapfill")
    expect("image tag", tag, version)
    resources = container.get("resources", {})
    limit = resources.get("limits", {}).get("memory")
    if not limit:
        failures.append("no memory limit")
    expect("memory request", resources.get("requests", {}).get("memory"), limit)
    security = container.get("securityContext", {})
    expect("readOnlyRootFilesystem", security.get("readOnlyRootFilesystem"), True)
    expect("allowPrivilegeEscalation", security.get("allowPrivilegeEscalation"), False)
    expect("capabilities.drop", security.get("capabilities", {}).get("drop"), ["ALL"])
    print(f"{path}: image {container.get('image')}, memory limit {limit}")

# The Job says which version it runs, in its label, and every version the
# file names, its comments' among them, is this one.
labels = job.get("metadata", {}).get("labels", {})
expect("app.kubernetes.io/version", labels.get("app.kubernetes.io/version"), version)
with open(path, encoding="utf-8") as f:
    for named in re.findall(r"heapfill[-:_]([0-9]+\.[0-9]+\.[0-9]+)", f.read()):
        expect("a version the file names", named, version)

if failures:
    print("\n".join(failures))
    sys.exit(1)
