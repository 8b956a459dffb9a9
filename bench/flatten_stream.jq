# flatten.jq in jq's streaming form: each top-level element is rebuilt from the events of
# --stream and walked alone, so that jq holds one element at a time instead of the document.
#   jq -nr --stream -L bench -f flatten_stream.jq ANSWER.json --args id name count flag parts owner
include "flatten_pairs";

$ARGS.positional as $keys | fromstream(1 | truncate_stream(inputs)) | pairs($keys; "top") | @tsv
