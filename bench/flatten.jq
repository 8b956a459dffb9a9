# The flattening walk of ParseJSONFile in jq, for the whole-process comparison: the requested keys
# come as positional arguments, one "key<TAB>value" line per pair, in the library's order.
#   jq -r -L bench -f flatten.jq ANSWER.json --args id name count flag parts owner
include "flatten_pairs";

$ARGS.positional as $keys | .[] | pairs($keys; "top") | @tsv
