# The flattening walk of ParseJSONFile in jq, for the whole-process comparison: the requested keys
# come as positional arguments, one "key<TAB>value" line per pair, in the library's order.
#   jq -r -f flatten.jq ANSWER.json --args id name count flag parts owner
# Level "top": objects of the top-level array; "array": objects in a nested array; "object": an
# object under a requested key. Each level yields the kinds that the library's walk yields there.
def pairs($keys; $level):
  . as $object
  | if type != "object" then empty
    else
      $keys[] as $key
      | if $object | has($key) then
          $object[$key] as $value
          | ($value | type) as $kind
          | if $kind == "string" then
              (if $level == "top" and $value == "" then empty else [$key, $value] end)
            elif $kind == "number" then
              (if $level == "array" then [$key, ($value | tostring)] else empty end)
            elif $kind == "boolean" then
              (if $level == "object" then [$key, (if $value then "1" else "0" end)] else empty end)
            elif $kind == "array" then $value[] | pairs($keys; "array")
            elif $kind == "object" then $value | pairs($keys; "object")
            else empty
            end
        else empty
        end
    end;

$ARGS.positional as $keys | .[] | pairs($keys; "top") | @tsv
