#!/bin/sh
# Decodes a known envelope with protoc and compares the text with what the schema promises.
set -eu
expected='version: 4
msg_type: MESSAGE_TYPE_CLIPBOARD_GET
request_id: 300
flags: 1
clipboard_get {
}'
actual=$(printf '\010\004\020\032\030\254\002\050\001\322\001\000' \
  | protoc -I "$1" --decode=vemora.v1.Envelope "$1/vemora/v1/schema.proto")
[ "$actual" = "$expected" ] || { printf 'protoc printed:\n%s\n' "$actual"; exit 1; }
