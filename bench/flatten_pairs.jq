# The flattening walk of ParseJSONFile in jq, shared by flatten.jq (the whole document) and
# flatten_stream.jq (element by element, with --stream): pairs($keys; "top") of a top-level element.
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
