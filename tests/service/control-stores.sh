#!/bin/bash
# The stores as the control meets them, through kevra-host:
#
# 1. A JSON catalogue imported into SQLite (and PostgreSQL, when the test
#    server is there) and loaded with AppId 1 shows exactly what the file
#    shows when loaded directly: the same groups, items and trees, in the
#    same order, the same launches.
# 2. Each failing store (missing file, a file that is no database, a
#    database without the schema, an unreachable server, a server database
#    without the schema) ends the load in one error report with its number,
#    and the control stays usable: the next load of a good catalogue works.
#    A read-only database file simply loads.
# 3. A password in a PostgreSQL address shows nowhere: not in the control's
#    error report, not in any line kevra-catalog writes, whether the address
#    is malformed, names a server that is not there, or (with the test
#    server) one that answers; the tool names the server by host, port and
#    database.
#
#   control-stores.sh KEVRA_HOST KEVRA_CATALOG REPO_DIR
#
# KEVRA_TEST_PG (a libpq key=value string) names the PostgreSQL test server;
# without it, or when pg-server.sh could not start one, the PostgreSQL part
# is skipped, except under CI=true, where that is a failure.
set -u
host=$(realpath "$1")
catalog=$(realpath "$2")
repo=$(realpath "$3")

tmp=$(mktemp -d)
cleanup() {
    chmod -R u+w "$tmp" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
cd "$tmp" || exit 1
export XDG_DATA_HOME="$tmp/data"
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Runs a kevra-host script (standard input) with a fresh settings store;
# prints its output with the MachineName member blanked, the one line in
# which runs on different stores may differ.
run() {
    local config
    config=$(mktemp -d -p "$tmp")
    XDG_CONFIG_HOME="$config" "$host" - | sed 's/"mstrMachineName":"[^"]*"/"mstrMachineName":""/'
}

# Walk of a catalogue: every group opened, every list item clicked, every
# link started, dumping the state after each step.
walk() {
    local machine=$1
    shift
    {
        printf 'set MachineName %s\nset AppId 1\nset UserNumber 4711\nset Brand "Any"\n' "$machine"
        printf 'load\npaint\ndump\n'
        printf '%s\n' "$@"
    } | run
}

compare_walks() {
    local name=$1 json=$2
    shift 2
    local steps=("$@")
    walk "\"$json\"" "${steps[@]}" >"$name.json.out"
    grep -q '"mblnDataLoaded":-1' "$name.json.out" || fail "$name: the JSON file did not load"
    "$catalog" import "$json" "$name.db" >/dev/null 2>"$name.log" ||
        fail "$name: import into SQLite failed: $(cat "$name.log")"
    walk "\"$name.db\"" "${steps[@]}" >"$name.db.out"
    diff -u "$name.json.out" "$name.db.out" >&2 || fail "$name: SQLite shows other than the file"
    if [ -n "$pg" ]; then
        local target="$pg options='-c search_path=$name'"
        sql "DROP SCHEMA IF EXISTS $name CASCADE; CREATE SCHEMA $name" ||
            fail "$name: cannot make a schema"
        "$catalog" import "$json" "$target" >/dev/null 2>"$name.log" ||
            fail "$name: import into PostgreSQL failed: $(cat "$name.log")"
        walk "$(json_string "$target")" "${steps[@]}" >"$name.pg.out"
        diff -u "$name.json.out" "$name.pg.out" >&2 || fail "$name: PostgreSQL shows other than the file"
    fi
}

sql() {
    "$psql" -q -v ON_ERROR_STOP=1 "$pg" -c "SET client_min_messages = warning; $1"
}

json_string() {
    local s=${1//\\/\\\\}
    printf '"%s"' "${s//\"/\\\"}"
}

# A failed load, then a good one: one report with NUMBER and TEXT, then the
# control loads and is enabled.
fails_then_recovers() {
    local what=$1 machine=$2 number=$3 text=$4
    local out
    out=$(printf 'set MachineName %s\nload\nset MachineName "good.json"\nload\ndump\n' \
        "$(json_string "$machine")" | run)
    local boxes
    boxes=$(grep -c '^msgbox critical ok "KevraTaskList - LoadData"' <<<"$out")
    [ "$boxes" = 1 ] || fail "$what: $boxes error reports instead of 1"
    grep '^msgbox' <<<"$out" | grep -qF "\"$number " || fail "$what: no error $number: $(grep '^msgbox' <<<"$out")"
    grep '^msgbox' <<<"$out" | grep -qF -- "$text" || fail "$what: the report does not say \"$text\""
    local dump
    dump=$(grep '^dump' <<<"$out")
    grep -qF '"mblnDataLoaded":-1' <<<"$dump" || fail "$what: the next load failed"
    grep -qF '"enabled":true' <<<"$dump" || fail "$what: the control is left disabled"
    grep -qF '"caption":"Front Office"' <<<"$dump" || fail "$what: the next load shows no groups"
}

# The PostgreSQL test server, if there is one.
pg=${KEVRA_TEST_PG:-}
psql=$(command -v psql || ls /usr/lib/postgresql/*/bin/psql 2>/dev/null | sort -V | tail -n 1)
if [ -n "$pg" ]; then
    pg_dir=$(sed -n 's/.*host=\([^ ]*\).*/\1/p' <<<"$pg")
    if [ -f "$pg_dir/unavailable" ] || [ -z "$psql" ] || ! "$psql" -q "$pg" -c 'SELECT 1' >/dev/null 2>&1; then
        if [ "${CI:-}" = "true" ]; then
            fail "CI=true and the PostgreSQL test server cannot be used"
        else
            echo "note: no PostgreSQL test server; its part is skipped" >&2
        fi
        pg=
    fi
fi

# 1. The same catalogue through every store.
compare_walks quickstart "$repo/samples/quickstart.json" \
    'open-group X1' 'click-item X2' 'select-node X6' 'dblclick' 'dump' \
    'click-item X8' 'select-node X10' 'dblclick' 'dump' \
    'open-group X11' 'click-item X12' 'dump' 'click-item X15' 'dump'

cat >tricky.json <<'EOF'
[
  {"TaskId": 30, "TaskParent": 0, "TaskDescription": "  Rooms  ", "IsLink": false},
  {"TaskId": 7, "TaskParent": 30, "TaskDescription": "Status", "IsLink": -1, "TaskURL": " https://h/s ", "TaskParms": 5},
  {"TaskId": 8.0, "TaskParent": 30, "TaskDescription": 12, "IsLink": 1, "TaskURL": "https://h/n"},
  {"TaskId": 2, "TaskParent": 7, "TaskDescription": "Deep", "IsLink": true, "TaskURL": "u", "TaskParms": null},
  {"TaskId": 3, "TaskParent": 2, "TaskDescription": "Deeper", "IsLink": true, "TaskURL": null},
  {"TaskId": 1, "TaskParent": 0, "TaskDescription": "Second group", "IsLink": null},
  {"TaskId": 41, "TaskParent": 999, "TaskDescription": "Orphan", "IsLink": "yes"}
]
EOF
compare_walks tricky tricky.json \
    'open-group X30' 'click-item X7' 'select-node X7' 'dblclick' 'select-node X2' 'dblclick' \
    'select-node X3' 'dblclick' 'dump' 'click-item X8' 'select-node X8' 'dblclick' 'dump' \
    'open-group X1' 'dump'

# 2. Failing stores, each followed by a good load.
cp "$repo/samples/quickstart.json" good.json
printf 'not a database, just some text that is long enough to be read as a header\n%.0s' \
    {1..40} >notes.db
: >empty.db
fails_then_recovers "missing file" "missing.db" 53 'Cannot open the catalogue \"missing.db\": No such file or directory'
fails_then_recovers "not a database" "notes.db" 35750 'is not a usable SQLite database'
fails_then_recovers "no schema" "empty.db" 35750 'holds no task catalogue'
fails_then_recovers "unreachable server" "host=/nonexistent-kevra-socket port=1" 462 \
    'Cannot connect to the catalogue server \"/nonexistent-kevra-socket\" port 1'
if [ -n "$pg" ]; then
    sql "DROP SCHEMA IF EXISTS bare CASCADE; CREATE SCHEMA bare" || fail "cannot make a schema"
    fails_then_recovers "server without the schema" "$pg options='-c search_path=bare'" 35750 \
        'holds no task catalogue'
    fails_then_recovers "server without the database" "${pg/dbname=kevra/dbname=no_such_db}" 35800 \
        'database \"no_such_db\" does not exist'
fi

# A read-only catalogue loads, and the load leaves it as it was.
mkdir ro
"$catalog" import "$repo/samples/quickstart.json" ro/tasks.db >/dev/null
chmod 0444 ro/tasks.db
chmod 0555 ro
before=$(sha256sum ro/tasks.db)
out=$(printf 'set MachineName "ro/tasks.db"\nset AppId 1\nload\ndump\n' | run)
grep -q '^msgbox' <<<"$out" && fail "read-only file: $(grep '^msgbox' <<<"$out")"
grep -qF '"mblnDataLoaded":-1' <<<"$out" || fail "read-only file: did not load"
[ "$(sha256sum ro/tasks.db)" = "$before" ] || fail "read-only file: changed by a load"
[ "$(ls -A ro | wc -l)" = 1 ] || fail "read-only file: the load left files beside it"

# 3. Passwords.
secret=Sekr3tPw
addresses=(
    "postgresql://u:$secret@[::1"
    "postgresql://u:$secret%zz@host/db"
    "postgresql://u:$secret@host/db?passwd=x"
    "postgresql://u:$secret/db"
    "postgresql://u:Sekr3t@Pw@127.0.0.1:1/db"
    "POSTGRESQL://u:$secret@127.0.0.1:1/db"
    "host=127.0.0.1 port=1 password='$secret"
    "host=127.0.0.1 $secret"
    "host=127.0.0.1 port=1 password=$secret"
    "host=127.0.0.1 port=1 password=$secret sslmode=bogus"
)
if [ -n "$pg" ]; then
    sql "DROP SCHEMA IF EXISTS secret CASCADE; CREATE SCHEMA secret" || fail "cannot make a schema"
    addresses+=("$pg password=$secret options='-c search_path=secret'")
    addresses+=("postgresql://kevra:$secret@${pg_dir//\//%2F}:54329/kevra?options=-c%20search_path%3Dsecret")
fi
for address in "${addresses[@]}"; do
    out=$({
        "$catalog" init "$address"
        "$catalog" import good.json "$address"
        "$catalog" check "$address"
        "$catalog" export "$address" secret.json
        printf 'set MachineName %s\nload\n' "$(json_string "$address")" | run
    } 2>&1)
    grep -F "Sekr3t" <<<"$out" >&2 && fail "the password shows for $address"
    if [[ "$address" == *54329* ]]; then
        grep -qF "Imported 15 tasks from good.json into server \"$pg_dir\" port 54329 database \"kevra\"" \
            <<<"$out" || fail "kevra-catalog does not name the server: $out"
        grep -q '^msgbox' <<<"$out" && fail "the control did not load $address: $out"
    else
        grep -q '^msgbox critical ok "KevraTaskList - LoadData" "\(5\|462\) ' <<<"$out" ||
            fail "the control's report for $address is not error 5 or 462: $out"
    fi
done

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "control-stores: all passed${pg:+ (with PostgreSQL)}"
