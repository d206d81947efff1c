"""The Kubernetes Indexed Job in dist/ parses as YAML and asks for what varnel-cli --shard auto needs."""
import sys

import yaml

with open(sys.argv[1], encoding="utf-8") as file:
    documents = [document for document in yaml.safe_load_all(file) if document]
assert len(documents) == 1, "one Job"
job = documents[0]
assert job["apiVersion"] == "batch/v1" and job["kind"] == "Job"
# The Job body sits under the key Kubernetes itself names.
job_body = job["spec"]
assert job_body["completionMode"] == "Indexed", "JOB_COMPLETION_INDEX is set only for an Indexed Job"
container = job_body["template"]["spec"]["containers"][0]
command = " ".join(container["args"])
assert "--shard auto" in command
assert f"--shard-count {job_body['completions']}" in command, "--shard-count must be the Job's completions"
assert "{shard}" in command, "every pod writes its own manifest"
print("kubernetes_manifest: the Indexed Job parses and shares its batch")
