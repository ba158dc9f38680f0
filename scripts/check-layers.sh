#!/bin/sh
# Fails when a file under src/ includes a header of a higher layer. The
# layers, lowest first: common < transport < archive < xml < repository < cli.
# Unit tests beside their sources are held to the same order.
set -e
cd "$(dirname "$0")/.."

grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]+/' src |
  awk '
    BEGIN {
      n = split("common transport archive xml repository cli", names, " ")
      for (i = 1; i <= n; i++) rank[names[i]] = i
    }
    {
      file = $0; sub(/:.*/, "", file)
      split(file, parts, "/"); from = parts[2]
      target = $0; sub(/^[^"]*"/, "", target); sub(/".*$/, "", target)
      split(target, tparts, "/"); to = tparts[1]
      if ((from in rank) && (to in rank) && rank[to] > rank[from]) {
        print file ": includes \"" target "\" (" from " < " to ")"
        bad = 1
      }
    }
    END { exit bad }
  ' || { echo "check-layers: includes must point down the layers" >&2; exit 1; }
