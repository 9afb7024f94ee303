#!/usr/bin/env bash
# The verifier's checks (cmake/release/verify.sh): the signed release verified as a user would,
# rebuilds included, and each way a release, its signatures or its rebuild can be wrong.
#
# usage: verify-checks.sh CASE SOURCE WORK PRESETS, as tests/release/lib.sh says, which each case
# here is one call of.
set -euo pipefail

# shellcheck source=tests/release/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
release_env

# The cases, one a row: CASE | needs FIXTURES | SETUP | RESULT | WORDS, as run_table (lib.sh)
# runs them and tests/release/CMakeLists.txt declares them. FIXTURES: those the case requires,
# +NAME one it sets up, -NAME one it cleans up, Nmin its time-out in minutes (else 5).
cases() {
    cat <<'EOF'
verify/signed-release | needs signed keys tag 20min | case_signed_release | passes |
verify/changed-package | needs signed keys tag 20min | case_changed_package | refused
    | circle-@VERSION@-Linux-aarch64.tar.gz: not the file SHA256SUMS lists
verify/other-maintainer | needs signed keys tag 20min | case_other_maintainer | refused
    | circle_@VERSION@_amd64.deb: differs from its rebuild
verify/without-host-compiler | needs signed keys tag 20min | case_without_host_compiler | passes |
verify/attest | needs signed keys tag 20min | case_attest | passes |
verify/swapped-source-release | needs signed keys tag 20min | case_swapped_source_release | passes |
verify/buildinfo-other-sha256 | needs signed keys tag 20min | case_buildinfo_other_sha256 | refused
    | circle_@VERSION@_amd64.deb: reproduced, but its buildinfo records another sha256 of it
verify/unsigned-buildinfo-edited | needs signed keys tag 20min | case_unsigned_buildinfo_edited | refused
    | circle-@VERSION@.buildinfo: not the file SHA256SUMS lists
    && circle_@VERSION@_amd64.deb: not rebuilt
verify/other-key | needs signed keys tag 20min | case_other_key | refused
    | SHA256SUMS: no good signature
verify/revoked-key | needs signed keys tag 20min | case_aged_key | passes |
verify/expired-key | needs signed keys tag 20min | case_aged_key | passes |
verify/rpm-words-in-path | needs signed keys tag 20min | case_rpm_words_in_path | refused
    | circle-@VERSION@-1.x86_64.rpm: RPM signature
verify/zip-entry-symlink | needs signed keys tag 20min | case_zip_entry | refused
    | circle-@VERSION@-win32.zip: differs from its rebuild
verify/zip-entry-mode | needs signed keys tag 20min | case_zip_entry | refused
    | circle-@VERSION@-win32.zip: differs from its rebuild
verify/extra-file-in-source-release | needs signed keys tag 20min | case_extra_file_in_source_release | refused
    | @SOURCE@: not the source of commit
verify/user-environment | needs signed keys tag 20min | case_user_environment | passes |
verify/crlf | needs signed keys tag 20min | broken crlf; sed -i 's/$/\r/' "$release/SHA256SUMS" | refused
    | SHA256SUMS: CR LF
verify/missing-source-release | needs signed keys tag 20min | broken missing-source-release; rm "$release/$(source_release)" | refused
    | @SOURCE@: missing
    && circle_@VERSION@_amd64.deb: not rebuilt
verify/stray-file | needs signed keys tag 20min | broken stray-file; echo notes >"$release/notes.txt" | refused
    | notes.txt: SHA256SUMS does not list it
verify/full-tmpdir | needs signed keys tag 20min | case_full_tmpdir | passes |
verify/term-mid-rebuild | needs signed keys tag 20min | case_signal_mid_rebuild | passes |
verify/int-mid-rebuild | needs signed keys tag 20min | case_signal_mid_rebuild | passes |
verify/hup-mid-rebuild | needs signed keys tag 20min | case_signal_mid_rebuild | passes |
verify/term-ignored-mid-rebuild | needs signed keys tag 20min | case_signal_mid_rebuild | passes |
verify/stray-names | needs signed keys tag 20min | case_stray_names | passes |
verify/duplicate-name | needs signed keys tag 20min | case_duplicate_name | refused
    | SHA256SUMS: it lists circle_@VERSION@_amd64.deb twice
verify/other-maintainer-kinds | needs signed keys tag 20min | case_other_maintainer_kinds | passes |
verify/source-release-edited | needs signed keys tag 20min | case_source_release_edited | passes |
verify/failed-rebuild | needs signed keys tag 20min | case_failed_rebuild | passes |
verify/swap-mid-rebuild | needs signed keys tag 20min | case_swap_mid_rebuild | passes |
verify/refused-checkout | needs signed keys tag 20min | case_refused_checkout | passes |
verify/unpacked-source-release | needs signed keys tag 20min | case_unpacked_source_release | passes |
verify/side-files | needs signed keys tag 20min | case_side_files | passes |
verify/attest-refused | needs signed keys tag 20min | case_attest_refused | passes |
verify/tag-not-trusted | needs signed keys tag 20min | case_tag_not_trusted | passes |
verify/tag-quoting-a-signature | needs signed keys tag 20min | case_tag_quoting_a_signature | passes |
verify/here-other-tools | needs signed keys tag 20min | case_here_other_tools | passes |
verify/rpm-signature-corrupted | needs signed keys tag 20min | case_rpm_signature_corrupted | refused
    | circle-@VERSION@-1.x86_64.rpm: its RPM signature does not verify:
    .*not a readable .rpm
verify/bounded | needs signed keys tag 20min | case_bounded | passes |
verify/authenticode | needs signed keys tag 20min | case_authenticode | passes |
verify/same-size-changes | needs signed keys tag 20min | case_same_size_changes | passes |
verify/unbuilt-file | needs signed keys tag 20min | case_unbuilt_file | refused
    | notes.txt: no build the release records makes it
verify/envelopes-read-by-securesystemslib | needs signed keys tag 20min | case_envelopes_read_by_securesystemslib | passes |
EOF
}

# verify RELEASE [ARG...]: verify.sh on RELEASE, trusting the release key, rebuilding with this
# machine's tools (verify_in_root: in a clean root, as a user's verify.sh does by default).
verify() {
    local release=$1
    shift
    "$scripts/verify.sh" --key "$keys/release-key.asc" --here "$@" "$release"
}
verify_in_root() {
    local release=$1
    shift
    need mmdebstrap
    "$scripts/verify.sh" --key "$keys/release-key.asc" "$@" "$release"
}
# must_fail RELEASE FILE [WORDS]: verify.sh fails on RELEASE with status 1, naming FILE (and
# saying WORDS of it).
must_fail() {
    local status=0 log=$logs/${check//\//-}
    verify "$1" >"$log" 2>&1 || status=$?
    if ((status != 1)) || ! grep -q "^$2: NOT VERIFIED: .*${3:-}" "$log"; then
        cat "$log"
        fail "verify.sh gave status $status, or did not name $2${3:+ with '$3'}"
    fi
    grep "^$2: " "$log"
}
# refused LOG STATUS PATTERN WHAT: verify.sh, whose words are in LOG, gave status 1 and a line that
all_reproduced() {
    local log=$1 tarball commit name verdict
    cat "$log"
    grep -qx "SHA256SUMS: signed by $(fingerprint) (circle throwaway release key)" "$log" ||
        fail "the signer is not named"
    tarball=$(source_release)
    commit=$(commit)
    while read -r _ name; do
        verdict="signed and reproduced"
        [[ $name != "$tarball" ]] || verdict="signed, and the same as commit $commit, the signed \
tag v$(version_of_release) of this checkout"
        [[ $name != "${tarball%.tar.gz}.buildinfo" ]] ||
            verdict="signed (the rebuilds' source and settings)"
        [[ $name != "${tarball%.tar.gz}.intoto.json" ]] ||
            verdict="signed (the release's provenance, of every file of SHA256SUMS)"
        grep -qxF "$name: $verdict" "$log" || fail "no line '$name: $verdict'"
    done <"$work/signed/SHA256SUMS"
}
verify_env() { # what every verify case needs: its tools, the keys, the certificate to trust
    need gpg sqv osslsigncode zip python3
    gpg_home
    export CIRCLE_AUTHENTICODE_CA=$keys/authenticode.pem
}
# copy_signed NAME: a copy of the signed release, work/verify/NAME, to change.
copy_signed() {
    local copy=$work/verify/$1
    rm -rf "$copy"
    mkdir -p "$work/verify"
    cp -a "$work/signed" "$copy"
    printf '%s' "$copy"
}
# sign_again RELEASE [KEY] [FILE...]: each FILE's checksums, SHA256SUMS, and its signature made
# again, by the release key or KEY, as a maintainer (or whoever holds KEY) would make them by hand:
# without the provenance sign.sh made of the files as they were.
sign_again() {
    local release=$1 key=${2:-$(fingerprint)} files
    shift 2 || shift
    files=$(IFS=';' && echo "$*")
    rm -f "$release"/circle-*.intoto.json
    cmake "-DFILE=$files" "-DDIRECTORY=$release" -P "$scripts/checksums.cmake"
    rm -f "$release/SHA256SUMS.asc"
    gpg --batch --local-user "$key" --armor --detach-sign --output "$release/SHA256SUMS.asc" \
        "$release/SHA256SUMS"
}
version_of_release() {
    local name
    name=$(source_release)
    name=${name#circle-}
    printf '%s' "${name%.tar.gz}"
}
# sign_sums RELEASE: SHA256SUMS's signature made again by the release key, SHA256SUMS as it is.
sign_sums() {
    rm -f "$1/SHA256SUMS.asc"
    gpg --batch --local-user "$(fingerprint)" --armor --detach-sign --output "$1/SHA256SUMS.asc" \
        "$1/SHA256SUMS"
}
# statement_sums STATEMENT: the "SHA256  NAME" lines of a rebuilder's statement's subjects.
statement_sums() {
    envelope_part "$1" payload | python3 -I -c 'import json, sys
for subject in json.load(sys.stdin)["subject"]:
    print(subject["digest"]["sha256"] + "  " + subject["name"])'
}
# repack_source RELEASE KIND: the source release, every entry as git exported it but one: a file
# added (added), a file's content changed (changed) or a file's mode changed (mode).
repack_source() {
    python3 -I -c 'import io, sys, tarfile
path, kind = sys.argv[1], sys.argv[2]
with tarfile.open(path) as old:
    members = [(m, old.extractfile(m).read() if m.isfile() else None) for m in old.getmembers()]
    pax = old.pax_headers
with tarfile.open(path, "w:gz", format=tarfile.PAX_FORMAT, pax_headers=pax) as new:
    top = members[0][0].name.rstrip("/")
    for member, data in members:
        if member.name == top + "/CMakeLists.txt" and kind == "changed":
            data = data + b"message(STATUS changed)\n"
            member.size = len(data)
        if member.name == top + "/CMakeLists.txt" and kind == "mode":
            member.mode = 0o777
        new.addfile(member, io.BytesIO(data) if data is not None else None)
    if kind == "added":
        extra = tarfile.TarInfo(top + "/NOTES")
        extra.size, extra.mode, extra.mtime = 6, 0o664, members[0][0].mtime
        new.addfile(extra, io.BytesIO(b"notes\n"))' "$1/$(source_release)" "$2"
}
# edited_release NAME EDIT: a copy of the signed release, work/verify/NAME, whose source release is
# git's export of a commit that the shell command EDIT makes in a clone of the checkout,
# work/verify/NAME-checkout, tagged and signed there by the release key as RELEASING.md tags a
# release, and its checksums made and signed again: a maintainer's own release of that source.
edited_release() {
    local release clone=$work/verify/$1-checkout version tarball
    local as=(-c "user.name=circle release checks" -c user.email=release-checks@circle.invalid)
    release=$(copy_signed "$1")
    rm -rf "$clone"
    checkout "$clone" >/dev/null
    version=$(version_of_release)
    (cd "$clone" && sh -c "$2") || fail "could not edit the clone: $2"
    git -C "$clone" "${as[@]}" commit -q -a -m "An edited source"
    git -C "$clone" "${as[@]}" -c gpg.program=gpg tag -s -f -u "$(fingerprint)" \
        -m "circle $version" "v$version" >/dev/null
    tarball=$(source_release)
    git -C "$clone" archive --format=tar.gz -9 "--prefix=circle-$version/" \
        -o "$release/$tarball" "v$version"
    sign_again "$release" "" "$release/$tarball" >/dev/null
    printf '%s' "$release"
}
# result_refused WORDS: verify.sh fails on the release the setup left in release, with status 1
# and, for each "FILE: PATTERN" of WORDS (phrases joined by " && "), a line that names FILE and
# says PATTERN of it, in that order; @VERSION@ is the release's version, @SOURCE@ its source
# release's name.
result_refused() {
    local words=$1 phrase
    words=${words//@VERSION@/$(version_of_release)}
    words=${words//@SOURCE@/$(source_release)}
    while [[ -n $words ]]; do
        phrase=${words%% && *}
        [[ $words == *" && "* ]] && words=${words#* && } || words=""
        must_fail "$release" "${phrase%%: *}" "${phrase#*: }"
    done
}
# descendants PID: every process PID started, and theirs, one a line.
descendants() {
    local child
    for child in $(pgrep -P "$1"); do
        echo "$child"
        descendants "$child"
    done
}


case_signed_release() {
    verify_env
    # Packages built on this machine, rebuilt in a clean root of the packages they record.
    log=$logs/verify-signed-release
    verify_in_root "$work/signed" >"$log" 2>&1 || { cat "$log"; fail "verify.sh failed"; }
    all_reproduced "$log"
}

case_changed_package() {
    verify_env
    release=$(copy_signed changed)
    printf x >>"$release/circle-$(version_of_release)-Linux-aarch64.tar.gz"
}

case_other_maintainer() {
    # The .deb built with another maintainer, its checksums made and signed again by the same
    # key: only the rebuild can tell.
    verify_env
    swapped=$(copy_signed other-maintainer)
    rm -rf "$work/other"
    version=$(version_of_release)
    deb=circle_${version}_amd64.deb
    sh "$lib_dir/package.sh" "$work/a" "$work/other" release "Someone Else <someone@invalid>" \
        -G DEB >"$logs/other-maintainer-build" 2>&1 ||
        { cat "$logs/other-maintainer-build"; fail "could not build the other .deb"; }
    cp "$work/other/$deb" "$swapped/$deb"
    sign_again "$swapped" "" "$swapped/$deb"
    release=$swapped
}

case_without_host_compiler() {
    # The clean root needs nothing of this machine's toolchain: here its C++ compilers are hidden.
    need_root "the compilers are hidden by bind mounts in a mount namespace of its own"
    verify_env
    log=$logs/verify-without-host-compiler
    unshare --mount sh -c 'for compiler in /usr/bin/*g++* /usr/bin/clang*; do
            mount --bind /dev/null "$(readlink -f "$compiler")"
        done
        ! g++ --version >/dev/null 2>&1 || exit 3
        exec "$@"' sh "$scripts/verify.sh" --key "$keys/release-key.asc" "$work/signed" \
        >"$log" 2>&1 || { cat "$log"; fail "verify.sh failed without the host's compilers"; }
    all_reproduced "$log"
}

case_attest() {
    # A second rebuilder (the other key, its secret in the user's own keyring) states what it
    # reproduced; verify.sh reports that statement when given the rebuilder's key, and counts it
    # for nothing otherwise.
    verify_env
    attested=$(copy_signed attest)
    other=$(cat "$keys/other.fingerprint")
    verify "$attested" --attest "$other" >"$logs/attest" 2>&1 || { cat "$logs/attest"; fail "no"; }
    statement=$attested/REPRODUCED-BY-$other.intoto.json
    [[ -f $statement ]] || { cat "$logs/attest"; fail "no statement written"; }
    # DSSE's PAE built by printf from the envelope's parts, and its signature checked by sqv and
    # gpg alone: the envelope holds for tools that are not verify's.
    local kind payload
    kind=$(envelope_part "$statement" payloadType)
    [[ $kind == application/vnd.in-toto+json ]] || fail "the envelope's payloadType is $kind"
    payload=$(envelope_part "$statement" payload)
    [[ $payload == *'"predicateType": "https://slsa.dev/verification_summary/v1"'* &&
        $payload == *'"verificationResult": "PASSED"'* &&
        $payload == *"\"resourceUri\": \"pkg:generic/circle@$(version_of_release)\""* ]] ||
        fail "the statement is no passed verification summary: $payload"
    envelope_part "$statement" sig >"$TMPDIR/statement.sig"
    envelope_part "$statement" payload >"$TMPDIR/statement.payload"
    printf 'DSSEv1 %d %s %d ' "${#kind}" "$kind" "$(wc -c <"$TMPDIR/statement.payload")" \
        | cat - "$TMPDIR/statement.payload" >"$TMPDIR/statement.pae"
    [[ $(sqv --keyring "$keys/other-key.asc" "$TMPDIR/statement.sig" "$TMPDIR/statement.pae") == \
        "$other" ]] || fail "sqv finds no signature by $other of the envelope's PAE"
    gpg --batch --verify "$TMPDIR/statement.sig" "$TMPDIR/statement.pae" 2>/dev/null ||
        fail "the statement's signature does not hold"
    packages=$(grep -c ': signed and reproduced$' "$logs/attest")
    [[ $(statement_sums "$statement" | wc -l) == "$packages" ]] ||
        fail "the statement lists other than the $packages files reproduced"
    verify "$attested" --rebuilder-key "$keys/other-key.asc" >"$logs/attest-given" 2>&1 ||
        { cat "$logs/attest-given"; fail "verify.sh failed with the statement beside it"; }
    grep -q "^${statement##*/}: reproduced by $other (circle throwaway other key): $packages of" \
        "$logs/attest-given" || { cat "$logs/attest-given"; fail "the statement was not reported"; }
    verify "$attested" >"$logs/attest-not-given" 2>&1 || true
    grep -q "^${statement##*/}: not counted" "$logs/attest-not-given" ||
        { cat "$logs/attest-not-given"; fail "a statement by a key not given was counted"; }
    grep "^REPRODUCED" "$logs/attest" "$logs/attest-given" "$logs/attest-not-given"
}

# read_by_securesystemslib KIND ENVELOPE KEYRING FINGERPRINT [WORDS]: ENVELOPE, beside its
# SHA256SUMS, as intoto-readers.py reads it with securesystemslib and sqv, signed by FINGERPRINT;
# with WORDS, refused in those words.
read_by_securesystemslib() {
    local status=0 log=$TMPDIR/read-${2##*/}
    /usr/bin/python3 -I -B "$lib_dir/intoto-readers.py" "$1" "${2%/*}/SHA256SUMS" "$2" "$3" "$4" \
        >"$log" 2>&1 || status=$?
    ((status == 77 || $# == 5)) || cat "$log"
    if ((status == 77)); then
        # Every release CI runs on has python3-securesystemslib (.ci/packages); only its version
        # may lack the envelope.
        [[ ${CI:-} != true ]] || /usr/bin/python3 -I -c 'import securesystemslib' ||
            fail "securesystemslib is not installed, and CI installs it"
        skip "$(sed -n 's/^skipped: //p' "$log")"
    fi
    if (($# == 5)); then
        refused "$log" "$status" "$5" "${2##*/} with its payload changed"
    else
        ((status == 0)) || fail "${2##*/} is not what securesystemslib and sqv read it as"
    fi
}
# payload_changed ENVELOPE OUT: ENVELOPE with one byte of its payload changed, a digit of its first
# sha256, and its signatures kept.
payload_changed() {
    python3 -I -c 'import base64, json, sys
envelope = json.load(open(sys.argv[1]))
payload = bytearray(base64.b64decode(envelope["payload"]))
at = payload.index(b"\"sha256\": \"") + 11
payload[at] = ord("0") if payload[at] != ord("0") else ord("1")
envelope["payload"] = base64.b64encode(payload).decode()
json.dump(envelope, open(sys.argv[2], "w"))' "$1" "$2"
}

case_envelopes_read_by_securesystemslib() {
    # The release's provenance, and the statement verify --attest writes, read by code this
    # project did not write: securesystemslib's DSSE Envelope and its PAE, whose signature sqv
    # checks with the signer's key; the Statement's subjects are files of SHA256SUMS with their
    # sums. One byte of either payload changed, no signature holds.
    verify_env
    local attested other provenance statement
    attested=$(copy_signed envelopes-read)
    other=$(cat "$keys/other.fingerprint")
    provenance=$attested/circle-$(version_of_release).intoto.json
    read_by_securesystemslib provenance "$provenance" "$keys/release-key.asc" "$(fingerprint)"
    verify "$attested" --attest "$other" >"$logs/envelopes-read" 2>&1 ||
        { cat "$logs/envelopes-read"; fail "verify --attest failed"; }
    statement=$attested/REPRODUCED-BY-$other.intoto.json
    read_by_securesystemslib summary "$statement" "$keys/other-key.asc" "$other"
    mkdir "$attested/changed"
    cp "$attested/SHA256SUMS" "$attested/changed/"
    payload_changed "$provenance" "$attested/changed/${provenance##*/}"
    read_by_securesystemslib provenance "$attested/changed/${provenance##*/}" \
        "$keys/release-key.asc" "$(fingerprint)" "sqv finds no good signature by $(fingerprint)"
    payload_changed "$statement" "$attested/changed/${statement##*/}"
    read_by_securesystemslib summary "$attested/changed/${statement##*/}" "$keys/other-key.asc" \
        "$other" "sqv finds no good signature by $other"
}

case_swapped_source_release() {
    # Only the source release replaced, on a mirror, by one whose CMakeLists.txt writes a file when
    # configured: it must not be unpacked, let alone configured.
    verify_env
    swapped=$(copy_signed swapped-source-release)
    tarball=$(source_release)
    marker=$work/verify/swapped-source-release-ran
    rm -f "$marker"
    mkdir "$TMPDIR/source"
    tar -xzf "$swapped/$tarball" -C "$TMPDIR/source"
    printf 'file(WRITE "%s" "configured")\n' "$marker" \
        >>"$TMPDIR/source/${tarball%.tar.gz}/CMakeLists.txt"
    tar -czf "$swapped/$tarball" -C "$TMPDIR/source" "${tarball%.tar.gz}"
    must_fail "$swapped" "$tarball" "not the file SHA256SUMS lists"
    must_fail "$swapped" "circle_$(version_of_release)_amd64.deb" "not rebuilt"
    [[ ! -e $marker ]] || fail "the swapped source release was configured: $marker exists"
}

case_unsigned_buildinfo_edited() {
    verify_env
    edited=$(copy_signed unsigned-buildinfo-edited)
    buildinfo=$(source_release)
    buildinfo=${buildinfo%.tar.gz}.buildinfo
    printf 'Build: release -DCMAKE_CXX_FLAGS=-O0\n' >>"$edited/$buildinfo"
    release=$edited
}

case_buildinfo_other_sha256() {
    # The buildinfo, signed again, records another sha256 of the .deb than the build made: its
    # rebuild, the published file, is not what the build recorded.
    verify_env
    edited=$(copy_signed buildinfo-other-sha256)
    buildinfo=$(source_release)
    buildinfo=$edited/${buildinfo%.tar.gz}.buildinfo
    deb=circle_$(version_of_release)_amd64.deb
    sed -i -E "s/^ [0-9a-f]{64}( [0-9]+ ${deb//./\\.})\$/ $(printf '0%.0s' {1..64})\1/" \
        "$buildinfo"
    grep -q "^ 0\{64\} " "$buildinfo" || fail "no sha256 of the .deb in $buildinfo"
    sign_again "$edited" "" "$buildinfo"
    release=$edited
}

case_other_key() {
    # Signed throughout by an unrelated key the user once imported: not the release's.
    verify_env
    other=$(copy_signed other-key)
    sign_again "$other" "$(cat "$keys/other.fingerprint")"
    release=$other
}

case_aged_key() {
    # Signed before its key was revoked, or expired; verify.sh is given the key as it is now.
    verify_env
    kind=${check#verify/}
    kind=${kind%-key}
    aged=$(copy_signed "$kind-key")
    sign_again "$aged" "$(cat "$keys/$kind.fingerprint")"
    status=0
    "$scripts/verify.sh" --key "$keys/$kind-key.asc" "$aged" >"$logs/$kind" 2>&1 || status=$?
    words="its key was revoked .* on [0-9-]* [0-9:]* UTC"
    [[ $kind == revoked ]] || words="its key expired on [0-9-]* [0-9:]* UTC, before it signed"
    refused "$logs/$kind" "$status" "^SHA256SUMS: NOT VERIFIED: .*$words" "a $kind key's signature"
}

case_rpm_words_in_path() {
    # rpm's own words of a good signature in the directory's name, and .rpm files signed by
    # another key: the verdict is read from rpm's status and the key ID, not its text.
    need rpmsign
    verify_env
    mkdir -p "$work/verify"
    words="$work/verify/digests signatures OK"
    rm -rf "$words"
    cp -a "$work/signed" "$words"
    rpms=("$words"/*.rpm)
    for rpm in "${rpms[@]}"; do
        rpmsign --delsign "$rpm" >/dev/null
        rpmsign --addsign --define "_gpg_name $(cat "$keys/other.fingerprint")" \
            --define "__gpg $(command -v gpg)" "$rpm" >/dev/null
    done
    sign_again "$words" "" "${rpms[@]}"
    release=$words
}

case_zip_entry() {
    # The .zip changed entry by entry, its checksums and signature made again by the release key:
    # LICENSE a symlink, or circle.exe setuid and dated 1999, with an archive comment.
    need zip
    verify_env
    changed=$(copy_signed "${check#verify/}")
    zips=("$changed"/*.zip)
    rm -rf "$TMPDIR/zip"
    mkdir "$TMPDIR/zip"
    (cd "$TMPDIR/zip" && unzip -q "${zips[0]}")
    top=$(cd "$TMPDIR/zip" && echo circle-*)
    if [[ $check == verify/zip-entry-symlink ]]; then
        ln -sf /etc/passwd "$TMPDIR/zip/$top/LICENSE"
        (cd "$TMPDIR/zip" && zip -q --symlinks "${zips[0]}" "$top/LICENSE")
    else
        chmod 4777 "$TMPDIR/zip/$top/bin/circle.exe"
        touch -d '1999-01-01 00:00' "$TMPDIR/zip/$top/bin/circle.exe"
        (cd "$TMPDIR/zip" && zip -q "${zips[0]}" "$top/bin/circle.exe" &&
            echo "a comment" | zip -q -z "${zips[0]}")
    fi
    sign_again "$changed" "" "${zips[0]}"
    release=$changed
}

case_extra_file_in_source_release() {
    # A source release with one file more, the packages unchanged, signed by the release key: it
    # is not the checkout's commit.
    verify_env
    extra=$(copy_signed extra-file-in-source-release)
    tarball=$(source_release)
    mkdir "$TMPDIR/source"
    tar -xzf "$extra/$tarball" -C "$TMPDIR/source"
    echo "notes" >"$TMPDIR/source/${tarball%.tar.gz}/NOTES"
    tar -czf "$extra/$tarball" -C "$TMPDIR/source" "${tarball%.tar.gz}"
    sign_again "$extra" "" "$extra/$tarball"
    release=$extra
}

case_user_environment() {
    # The user's own settings do not reach the rebuilds.
    verify_env
    log=$logs/verify-user-environment
    CXXFLAGS=-O1 CFLAGS=-O1 LDFLAGS=-s CMAKE_GENERATOR=Ninja SOURCE_DATE_EPOCH=1 \
        verify "$work/signed" >"$log" 2>&1 || { cat "$log"; fail "verify.sh failed"; }
    all_reproduced "$log"
    echo "every file verifies with CXXFLAGS, LDFLAGS, CMAKE_GENERATOR and SOURCE_DATE_EPOCH set"
}

# broken NAME: the release the row's setup then breaks, a copy of the signed one, in release.
broken() {
    verify_env
    release=$(copy_signed "$1")
}

case_full_tmpdir() {
    need_root "its TMPDIR is a small tmpfs, which only root may mount"
    verify_env
    small=$work/verify/small-tmpdir
    mkdir -p "$small"
    mount -t tmpfs -o size=512k tmpfs "$small"
    status=0
    TMPDIR=$small verify "$work/signed" >"$logs/full-tmpdir" 2>&1 || status=$?
    left=$(ls -A "$small")
    umount "$small"
    refused "$logs/full-tmpdir" "$status" "TMPDIR ($small) has no room" "a full TMPDIR, in words"
    [[ -z $left ]] || fail "left in TMPDIR: $left"
}

case_signal_mid_rebuild() {
    # TERM, INT or HUP to verify.sh alone while it rebuilds with this machine's tools, or TERM
    # while the build runs a process that ignores it: every process it started ends within a
    # second, and its files go.
    verify_env
    signal=${check#verify/}
    signal=${signal%-mid-rebuild}
    signal=${signal%-ignored}
    signal=${signal^^}
    need git
    # Configuring the release starts a process that runs until it is ended, so that the signal
    # comes mid-rebuild however fast or busy the machine is (a real rebuild could end first);
    # for term-ignored, one that ignores the signals too.
    local ignoring=""
    [[ $check != verify/term-ignored-mid-rebuild ]] || ignoring="trap '' TERM INT HUP; "
    printf 'execute_process(COMMAND sh -c "%sexec tail -f /dev/null")\n' "$ignoring" \
        >"$TMPDIR/runs-on.cmake"
    release=$(edited_release "${check#verify/}" "cat '$TMPDIR/runs-on.cmake' >>CMakeLists.txt")
    verify_sh=$work/verify/${check#verify/}-checkout/cmake/release/verify.sh
    waited='^tail -f /dev/null'
    mkdir -p "$TMPDIR/verify"
    TMPDIR=$TMPDIR/verify "$verify_sh" --key "$keys/release-key.asc" --here "$release" \
        >"$logs/${check#verify/}" 2>&1 &
    pid=$!
    # A rebuild's sandbox or cmake (or the process that ignores TERM) among verify's processes,
    # up to a minute on a busy machine.
    if ! awaits started 60 "$pid" "$waited" >/dev/null; then
        kill -0 "$pid" 2>/dev/null || { cat "$logs/${check#verify/}"; fail "verify ended first"; }
        kill -TERM "$pid" || true
        fail "no rebuild started"
    fi
    mapfile -t running < <(descendants "$pid")
    kill "-$signal" "$pid"
    status=0
    wait "$pid" || status=$?
    # Every process it started, and any that came after the listing, given a second to end.
    mapfile -t later < <(pgrep -f "$TMPDIR/verify/" || true)
    awaits gone 1 "${running[@]}" "${later[@]}" >/dev/null || true
    if pgrep -af "$TMPDIR/verify/"; then
        fail "processes of verify.sh still run after $signal"
    fi
    for process in "${running[@]}"; do
        # A zombie has ended; only its parent's reaping is left.
        if ps -o stat=,pid=,args= -p "$process" | grep -v '^Z'; then
            kill -KILL "${running[@]}" 2>/dev/null || true
            fail "process $process still runs after $signal"
        fi
    done
    [[ -z $(ls -A "$TMPDIR/verify") ]] || fail "left in TMPDIR: $(ls -A "$TMPDIR/verify")"
    ((status != 0)) || fail "verify.sh exited 0 after $signal"
    echo "$signal mid-rebuild: exit $status, none of its ${#running[@]} processes and no file left"
}

case_stray_names() {
    # What lies beside the release and is no file of it: each thing named for what it is, its name
    # shown with no control character that could rewrite another line on a terminal; the files
    # of the release still verify.
    verify_env
    strays=$(copy_signed stray-names)
    deb=circle_$(version_of_release)_amd64.deb
    escape=$'\e[2K\r'$deb
    ln -s nowhere "$strays/dangling.deb"
    mkdir "$strays/directory.deb"
    echo notes >"$strays/..name"
    echo notes >"$strays/.notes"
    echo notes >"$strays/$deb.txt"
    rm "$strays/$deb.sha256"
    mkfifo "$strays/$deb.sha256"
    echo notes >"$strays/$escape"
    status=0
    verify "$strays" >"$logs/stray-names" 2>&1 || status=$?
    cat "$logs/stray-names"
    ((status == 1)) || fail "exit $status with strays beside the release"
    while IFS='|' read -r shown words; do
        grep -qxF "$shown: NOT VERIFIED: $words" "$logs/stray-names" ||
            fail "no line '$shown: NOT VERIFIED: $words'"
    done <<TABLE
dangling.deb|a stray: a symbolic link, not a file
directory.deb|a stray: a directory, not a file
..name|a stray: no plain file name
.notes|a stray: no plain file name
$deb.sha256|a stray: a FIFO, not a file
\\x1b[2K\\x0d$deb|a stray: no plain file name
$deb.txt|SHA256SUMS does not list it
TABLE
    ! grep -q $'[\e\r]' "$logs/stray-names" || fail "a control character reached the terminal"
    grep -qxF "$deb: signed and reproduced" "$logs/stray-names" || fail "$deb no longer verifies"
}

case_duplicate_name() {
    # A name listed twice, the wrong sum first and the right one last, signed by the release key:
    # refused whole, whatever the order of its sums.
    verify_env
    twice=$(copy_signed duplicate-name)
    deb=circle_$(version_of_release)_amd64.deb
    { printf '%064d  %s\n' 0 "$deb" && cat "$work/signed/SHA256SUMS"; } >"$twice/SHA256SUMS"
    sign_sums "$twice"
    release=$twice
}

case_other_maintainer_kinds() {
    # Each kind of package that records its maintainer, built with another one, the .rpm files
    # signed again by the release key and the checksums made and signed again: only the rebuild
    # tells, and it names each one, while the others still verify.
    need rpmsign
    verify_env
    swapped=$(copy_signed other-maintainer-kinds)
    other=$work/other-kinds
    rm -rf "$other"
    sh "$lib_dir/package.sh" "$work/a" "$other" release "Someone Else <someone@invalid>" \
        >"$logs/other-maintainer-kinds-build" 2>&1 ||
        { cat "$logs/other-maintainer-kinds-build"; fail "could not build the other packages"; }
    version=$(version_of_release)
    kinds=("circle-dbgsym_${version}_amd64.ddeb" "circle-$version-1.x86_64.rpm"
        "circle-debuginfo-$version-1.x86_64.rpm")
    paths=()
    for name in "${kinds[@]}"; do
        cp "$other/$name" "$swapped/$name"
        [[ $name != *.rpm ]] || rpmsign --addsign --define "_gpg_name $(fingerprint)" \
            --define "__gpg $(command -v gpg)" "$swapped/$name" >/dev/null
        paths+=("$swapped/$name")
    done
    sign_again "$swapped" "" "${paths[@]}"
    status=0
    verify "$swapped" >"$logs/other-maintainer-kinds" 2>&1 || status=$?
    cat "$logs/other-maintainer-kinds"
    ((status == 1)) || fail "exit $status with packages of another maintainer"
    for name in "${kinds[@]}"; do
        grep -q "^$name: NOT VERIFIED: differs from its rebuild" "$logs/other-maintainer-kinds" ||
            fail "$name is not said to differ from its rebuild"
    done
    grep -qxF "circle_${version}_amd64.deb: signed and reproduced" \
        "$logs/other-maintainer-kinds" || fail "the .deb, unchanged, no longer verifies"
}

case_source_release_edited() {
    # A source release with a file added, one changed, or one's mode changed, every other entry as
    # git exported it, signed by the release key: not the tag's, and what differs is named.
    verify_env
    tarball=$(source_release)
    top=${tarball%.tar.gz}
    while IFS='|' read -r kind words; do
        edited=$(copy_signed "source-release-$kind")
        repack_source "$edited" "$kind"
        sign_again "$edited" "" "$edited/$tarball"
        must_fail "$edited" "$tarball" \
            "not the source of commit $(commit), the signed tag.*: $words"
    done <<TABLE
added|$top/NOTES added
changed|$top/CMakeLists.txt: changed
mode|$top/CMakeLists.txt: its mode is 777, in the tag 664
TABLE
}

case_failed_rebuild() {
    # A signed tag whose source does not build, released and signed by the release key: each
    # package could not be rebuilt, in those words, with the end of its build's log, which is
    # kept; none is said to differ.
    need git
    verify_env
    broken=$(edited_release failed-rebuild "echo '#error planted in the release' >>src/main.cpp")
    clone=$work/verify/failed-rebuild-checkout
    tarball=$(source_release)
    status=0
    "$clone/cmake/release/verify.sh" --key "$keys/release-key.asc" --here "$broken" \
        >"$logs/failed-rebuild" 2>&1 || status=$?
    cat "$logs/failed-rebuild"
    ((status == 1)) || fail "exit $status for a release whose source does not build"
    ! grep -q "differs" "$logs/failed-rebuild" || fail "a failed rebuild was called a difference"
    grep -qF "$tarball: signed, and the same as commit" "$logs/failed-rebuild" ||
        fail "the source release is not the same as its tag"
    while read -r _ name; do
        [[ $name != "$tarball" && $name != *.buildinfo ]] || continue
        line=$(grep "^$name: " "$logs/failed-rebuild") || fail "no line for $name"
        failed="could not rebuild [a-z0-9-]+: .*error planted.*\(log kept at (.*)\)"
        [[ $line =~ ^$name:\ NOT\ VERIFIED:\ $failed$ ]] ||
            fail "not a failed rebuild, with its log's last lines: $line"
        grep -q "error planted" "${BASH_REMATCH[1]}" || fail "no log kept at ${BASH_REMATCH[1]}"
    done <"$broken/SHA256SUMS"
}

case_swap_mid_rebuild() {
    # A writer who replaces the source release and every package in the release's directory while
    # the rebuild runs changes nothing verify says, nor what --attest signs: the checked copies.
    verify_env
    swapped=$(copy_signed swap-mid-rebuild)
    other=$(cat "$keys/other.fingerprint")
    marker=$TMPDIR/swapped
    rm -f "$marker"
    (
        # The rebuild's root.sh among this case's processes, up to a minute on a busy machine.
        awaits started 60 $$ "root.sh build .*$TMPDIR/circle-verify\\." >/dev/null || exit 0
        for path in "$swapped"/*; do
            [[ ${path##*/} == SHA256SUMS* ]] || printf 'swapped' >>"$path"
        done
        touch "$marker"
    ) &
    writer=$!
    status=0
    verify "$swapped" --attest "$other" >"$logs/swap-mid-rebuild" 2>&1 || status=$?
    wait "$writer" || true
    [[ -f $marker ]] || { cat "$logs/swap-mid-rebuild"; fail "the writer never saw the rebuild"; }
    ((status == 0)) || { cat "$logs/swap-mid-rebuild"; fail "exit $status"; }
    grep -v '^REPRODUCED-BY-' "$logs/swap-mid-rebuild" >"$logs/swap-mid-rebuild-files"
    all_reproduced "$logs/swap-mid-rebuild-files"
    statement=$swapped/REPRODUCED-BY-$other.intoto.json
    while read -r line; do
        grep -qxF "$line" "$work/signed/SHA256SUMS" || fail "the statement signs '$line'"
    done < <(statement_sums "$statement")
    (cd "$swapped" && ! sha256sum --quiet -c SHA256SUMS >/dev/null 2>&1) ||
        fail "the writer changed nothing"
    echo "swapped mid-rebuild: verify's words and its statement are the checked copies'"
}

case_refused_checkout() {
    # A checkout that git refuses to read (another user's) is an error, and not taken for an
    # unpacked source release, whose source would be compared with nothing.
    need_root "the checkout is given to another user, made with useradd"
    need git
    verify_env
    builder
    foreign=$work/verify/refused-checkout
    rm -rf "$foreign"
    checkout "$foreign"
    chown -R "$builder_user" "$foreign"
    status=0
    GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 "$foreign/cmake/release/verify.sh" \
        --key "$keys/release-key.asc" --here "$work/signed" >"$logs/refused-checkout" 2>&1 ||
        status=$?
    chown -R "$EUID" "$foreign"
    cat "$logs/refused-checkout"
    ((status == 2)) || fail "exit $status in a checkout that git refuses"
    grep -q "^verify: git refuses to read the checkout" "$logs/refused-checkout" ||
        fail "it did not say that git refuses the checkout"
    ! grep -q "not compared" "$logs/refused-checkout" || fail "taken for an unpacked source release"
}

case_unpacked_source_release() {
    # Run from the unpacked source release, verify trusts no key that came with it: a release
    # signed by another key, which the download's own keys file holds, is refused without --key;
    # with the release key given, the release verifies and its source is said to be compared with
    # nothing.
    verify_env
    unpacked=$work/verify/unpacked-source-release
    rm -rf "$unpacked"
    mkdir -p "$unpacked"
    tarball=$(source_release)
    tar -xzf "$work/signed/$tarball" -C "$unpacked"
    tree=$unpacked/${tarball%.tar.gz}
    cat "$keys/other-key.asc" >>"$tree/cmake/release/release-keys.asc"
    other=$(copy_signed unpacked-other-key)
    sign_again "$other" "$(cat "$keys/other.fingerprint")"
    status=0
    "$tree/cmake/release/verify.sh" --here "$other" >"$logs/unpacked-no-key" 2>&1 || status=$?
    cat "$logs/unpacked-no-key"
    ((status == 2)) || fail "exit $status without --key in an unpacked source release"
    grep -q "only keys given with --key are trusted" "$logs/unpacked-no-key" ||
        fail "it did not say that only --key is trusted"
    "$tree/cmake/release/verify.sh" --key "$keys/release-key.asc" --here "$work/signed" \
        >"$logs/unpacked-key" 2>&1 || { cat "$logs/unpacked-key"; fail "exit $? with --key"; }
    cat "$logs/unpacked-key"
    grep -qxF "$tarball: signed, and not compared with a commit: verify runs in an unpacked \
source release" "$logs/unpacked-key" || fail "the source release's line does not say so"
    grep -q ': signed and reproduced$' "$logs/unpacked-key" || fail "nothing reproduced"
}

case_side_files() {
    # A .sha256 beside a file that says another sum, or names another file: the file's line says
    # that its .sha256 does not match SHA256SUMS.
    verify_env
    version=$(version_of_release)
    while IFS='|' read -r name side; do
        sided=$(copy_signed "side-files-$name")
        printf '%s\n' "$side" >"$sided/$name.sha256"
        must_fail "$sided" "$name" "its .sha256 does not match SHA256SUMS"
    done <<TABLE
circle_${version}_amd64.deb|$(printf '%064d' 0)  circle_${version}_amd64.deb
circle-$version-win32.zip|$(awk '$2 ~ /amd64.deb$/ { print $1 }' "$work/signed/SHA256SUMS" |
    head -n 1)  circle_${version}_amd64.deb
TABLE
}

case_attest_refused() {
    # --attest over a release that does not hold writes no statement, and says so.
    verify_env
    failing=$(copy_signed attest-refused)
    other=$(cat "$keys/other.fingerprint")
    printf x >>"$failing/circle_$(version_of_release)_amd64.deb"
    status=0
    verify "$failing" --attest "$other" >"$logs/attest-refused" 2>&1 || status=$?
    refused "$logs/attest-refused" "$status" \
        "^verify: no attestation written: not every file holds" \
        "an attestation of a release that does not hold"
    ! compgen -G "$failing/REPRODUCED-BY-*" >/dev/null || fail "a statement was written"
}

case_tag_not_trusted() {
    # The checkout verify runs from holds no tag of the release, a tag that is not signed, or one
    # signed by a key that is no release key: the source release is not verified, and its line
    # says why (and how to fetch a missing tag).
    need git
    verify_env
    version=$(version_of_release)
    tarball=$(source_release)
    as=(-c "user.name=circle release checks" -c user.email=release-checks@circle.invalid)
    while IFS='|' read -r kind words; do
        clone=$work/verify/tag-$kind-checkout
        rm -rf "$clone"
        checkout "$clone" >/dev/null
        git -C "$clone" tag -d "v$version" >/dev/null 2>&1 || true
        case $kind in
        lightweight) git -C "$clone" tag "v$version" ;;
        other-key)
            git -C "$clone" "${as[@]}" -c gpg.program=gpg tag -s \
                -u "$(cat "$keys/other.fingerprint")" -m "circle $version" "v$version" >/dev/null
            ;;
        esac
        status=0
        "$clone/cmake/release/verify.sh" --key "$keys/release-key.asc" --here "$work/signed" \
            >"$logs/tag-$kind" 2>&1 || status=$?
        refused "$logs/tag-$kind" "$status" "^$tarball: NOT VERIFIED: $words" "a $kind tag"
        grep -q "^circle_${version}_amd64.deb: NOT VERIFIED: signed, and not rebuilt" \
            "$logs/tag-$kind" || fail "the packages were rebuilt from a source not verified"
    done <<TABLE
missing|this checkout has no tag v$version .*git fetch origin tag v$version
lightweight|the tag v$version of this checkout is no signed tag
other-key|the tag v$version of this checkout is signed by no release key
TABLE
}

case_tag_quoting_a_signature() {
    # The release's tag, signed by the release key, whose message quotes a signature block: git
    # takes the last block for the tag's signature, and so must verify.
    need git
    verify_env
    local version clone=$work/verify/tag-quoting-checkout quoted=$work/verify/tag-quoting.asc
    local as=(-c "user.name=circle release checks" -c user.email=release-checks@circle.invalid)
    version=$(version_of_release)
    rm -rf "$clone"
    checkout "$clone" >/dev/null
    echo "the last release" | gpg --batch --armor --detach-sign -u "$(fingerprint)" >"$quoted"
    git -C "$clone" "${as[@]}" -c gpg.program=gpg tag -s -f -u "$(fingerprint)" \
        -m "circle $version, whose last release was signed so:" -m "$(cat "$quoted")" \
        "v$version" >/dev/null
    git -C "$clone" -c gpg.program=gpg verify-tag "v$version" 2>/dev/null ||
        fail "git does not hold the tag's signature good"
    local blocks
    blocks=$(git -C "$clone" cat-file tag "v$version" | grep -c '^-----BEGIN PGP SIGNATURE-----$')
    ((blocks == 2)) || fail "the tag holds $blocks signature blocks, not the quoted one and its own"
    log=$logs/verify-tag-quoting-a-signature
    "$clone/cmake/release/verify.sh" --key "$keys/release-key.asc" --here "$work/signed" \
        >"$log" 2>&1 || { cat "$log"; fail "verify.sh failed"; }
    all_reproduced "$log"
}

case_here_other_tools() {
    # A .deb that differs from its rebuild with this machine's tools, in a release whose buildinfo
    # records another cmake, both signed again: the line names the tool and both its versions.
    verify_env
    other=$(copy_signed here-other-tools)
    version=$(version_of_release)
    deb=circle_${version}_amd64.deb
    buildinfo=${other}/circle-$version.buildinfo
    printf x >>"$other/$deb"
    sed -i '0,/^ cmake (= /s/^ cmake (= [^)]*)/ cmake (= 0.0-0)/' "$buildinfo"
    sign_again "$other" "" "$other/$deb" "$buildinfo"
    here=$(dpkg-query -W -f='${Version}' cmake)
    # The rebuild is the file the build made, as its buildinfo records it: the .deb changed since.
    must_fail "$other" "$deb" "differs from its rebuild (release; this machine has other tools: \
cmake 0.0-0, here $here); the rebuild is the file its build recorded, so it was changed since"
}

case_rpm_signature_corrupted() {
    # The .rpm's signature header damaged, its checksums made and signed again: a line says so.
    verify_env
    corrupted=$(copy_signed rpm-signature-corrupted)
    rpm=$corrupted/circle-$(version_of_release)-1.x86_64.rpm
    printf 'JUNK' | dd of="$rpm" bs=1 seek=96 conv=notrunc status=none
    sign_again "$corrupted" "" "$rpm"
    release=$corrupted
}

# measured LOG COMMAND...: COMMAND's output in LOG, and "STATUS KIB SECONDS" printed: its exit
# status, the peak resident memory of the largest of its processes (getrusage of the children)
# and its time.
measured() {
    /usr/bin/python3 -I -c 'import resource, subprocess, sys, time
start = time.monotonic()
with open(sys.argv[1], "wb") as log:
    status = subprocess.call(sys.argv[2:], stdout=log, stderr=subprocess.STDOUT)
print(status, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss,
      f"{time.monotonic() - start:.1f}")' "$@"
}

# unreadable_exe ZIP KIND: circle.exe's entry of ZIP made one that zipfile cannot read as it is:
# unpacking to 2 GiB of zeros (huge, a .zip of some 2 MB), or its CRC-32 wrong (crc), or its
# compression method Deflate64 (method-9), in both its local and its central header; every
# other entry as it was.
unreadable_exe() {
    python3 -I -c 'import os, shutil, struct, sys, zipfile
path, kind = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(path) as old:
    infos = old.infolist()
    (exe,) = [info for info in infos if info.filename.endswith("/circle.exe")]
    start_dir = old.start_dir
    if kind == "huge":
        with zipfile.ZipFile(path + ".new", "w") as new:
            for info in infos:
                if info is not exe:
                    new.writestr(info, old.read(info))
                    continue
                with new.open(info, "w", force_zip64=True) as entry:
                    for _ in range(2048):
                        entry.write(bytes(1 << 20))
        os.replace(path + ".new", path)
        sys.exit()
with open(path, "r+b") as archive:
    data = archive.read()
    central = start_dir
    while data[central + 46:central + 46 + len(exe.orig_filename)] != exe.orig_filename.encode():
        central += 46 + sum(struct.unpack_from("<HHH", data, central + 28))
    # The method, then the CRC-32: at 8 and 14 in the local header, at 10 and 16 in the central.
    for at in (exe.header_offset + 8, central + 10):
        if kind == "method-9":
            archive.seek(at)
            archive.write(struct.pack("<H", 9))
        else:
            archive.seek(at + 6)
            archive.write(struct.pack("<I", exe.CRC ^ 1))' "$1" "$2"
}

case_bounded() {
    # What no parser of verify's may read whole: a .zip whose circle.exe unpacks to 2 GiB, and a
    # SHA256SUMS.asc of 16 MiB of empty signature packets, not signed; and circle.exe entries
    # that zipfile cannot read: encrypted, of a wrong CRC-32, of method 9. Each is a verdict that
    # names its file and what is wrong, exit 1, and verify's largest process stays under 256 MiB.
    need zip
    verify_env
    version=$(version_of_release)
    zip=circle-$version-win32.zip
    exe="circle-$version-win32/bin/circle.exe"
    local wrong=()
    while IFS='|' read -r kind name words; do
        release=$(copy_signed "bounded-$kind")
        case $kind in
        signatures)
            python3 -I -c 'import sys; sys.stdout.buffer.write(b"\xc2\x00" * (8 << 20))' \
                >"$release/SHA256SUMS.asc"
            ;;
        encrypted)
            rm -rf "$TMPDIR/zip"
            mkdir -p "$TMPDIR/zip"
            (cd "$TMPDIR/zip" && unzip -q "$release/$zip" && zip -q -P secret "$release/$zip" \
                "$exe")
            ;;
        *) unreadable_exe "$release/$zip" "$kind" ;;
        esac
        [[ $kind == signatures ]] || sign_again "$release" "" "$release/$zip" >/dev/null
        read -r status peak seconds < <(measured "$logs/bounded-$kind" "$scripts/verify.sh" \
            --key "$keys/release-key.asc" --here "$release")
        changed=$zip
        [[ $kind != signatures ]] || changed=SHA256SUMS.asc
        echo "$kind: $changed of $(wc -c <"$release/$changed") bytes: exit $status, peak $peak KiB," \
            "$seconds s"
        if ((status != 1)) || ! grep -q "^$name: NOT VERIFIED: .*$words" "$logs/bounded-$kind"; then
            tail -n 3 "$logs/bounded-$kind"
            wrong+=("$kind: exit $status, or no line '$name: NOT VERIFIED: ...$words'")
        else
            grep "^$name: " "$logs/bounded-$kind"
        fi
        ((peak < 256 * 1024)) || wrong+=("$kind: verify took $peak KiB, 256 MiB or more")
    done <<TABLE
huge|$zip|does not unpack: $exe unpacks to more than the [0-9]* bytes it can be
encrypted|$zip|does not unpack: $exe is encrypted
crc|$zip|does not unpack: $exe is damaged: Bad CRC-32
method-9|$zip|does not unpack: $exe is compressed by method 9
signatures|SHA256SUMS|refused: it holds more than the 32 signatures a release may have
TABLE
    ((${#wrong[@]} == 0)) || fail "$(printf '%s; ' "${wrong[@]}")"
}

case_authenticode() {
    # circle.exe in the .zip signed by a certificate the CA did not issue, its signature damaged,
    # its code changed and signed again with the release's certificate, or bytes hidden in its
    # certificate table, which no signature covers, put back as sign.sh puts it, or the .zip cut
    # short, and the checksums made and signed again: only Authenticode tells the first two, and
    # only the rebuild, with the published signature and nothing else moved onto it, the next two.
    need zip unzip osslsigncode
    verify_env
    zip_name=circle-$(version_of_release)-win32.zip
    while IFS='|' read -r kind words; do
        changed=$(copy_signed "authenticode-$kind")
        if [[ $kind == cut-short ]]; then
            head -c 4096 "$work/signed/$zip_name" >"$changed/$zip_name"
            sign_again "$changed" "" "$changed/$zip_name"
            must_fail "$changed" "$zip_name" "$words"
            continue
        fi
        rm -rf "$TMPDIR/exe"
        mkdir "$TMPDIR/exe"
        exe=$TMPDIR/exe/circle.exe
        unzip -p "$changed/$zip_name" '*/bin/circle.exe' >"$TMPDIR/exe/signed.exe"
        osslsigncode remove-signature -in "$TMPDIR/exe/signed.exe" \
            -out "$TMPDIR/exe/unsigned.exe" >/dev/null
        case $kind in
        other-certificate)
            osslsigncode sign -certs "$keys/other.pem" -key "$keys/other.key" -h sha256 \
                -n circle -in "$TMPDIR/exe/unsigned.exe" -out "$exe" >/dev/null
            ;;
        damaged)
            cp "$TMPDIR/exe/signed.exe" "$exe"
            pe_edit "$exe" signature
            ;;
        changed)
            pe_edit "$TMPDIR/exe/unsigned.exe" code
            osslsigncode sign -certs "$keys/authenticode.pem" -key "$keys/authenticode.key" \
                -h sha256 -n circle -in "$TMPDIR/exe/unsigned.exe" -out "$exe" >/dev/null
            ;;
        stuffed)
            cp "$TMPDIR/exe/signed.exe" "$exe"
            pe_edit "$exe" stuff
            osslsigncode verify -CAfile "$keys/authenticode.pem" -in "$exe" >/dev/null ||
                fail "the stuffed circle.exe does not verify"
            ;;
        esac
        python3 -I "$scripts/release.py" put-exe "$changed/$zip_name" "$exe"
        sign_again "$changed" "" "$changed/$zip_name"
        must_fail "$changed" "$zip_name" "$words"
    done <<TABLE
other-certificate|the signature of circle.exe does not verify$
damaged|the signature of circle.exe does not verify$
changed|differs from its rebuild (the published circle.exe's signature does not fit the rebuilt
stuffed|differs from its rebuild (.*/bin/circle.exe: its size is
cut-short|does not unpack: not a .zip that can be read
TABLE
}
# pe_edit EXE HOW: the PE file EXE with one byte inverted, in its certificate table's RSA
# signature value, its last 384 bytes (signature), or in its first section (code); or with 64
# bytes more at the end of its certificate table, the file's end, and that table's sizes (stuff).
pe_edit() {
    python3 -I -c 'import struct, sys
path, where = sys.argv[1], sys.argv[2]
data = bytearray(open(path, "rb").read())
pe = struct.unpack_from("<I", data, 0x3C)[0]
optional = pe + 24
pe32 = struct.unpack_from("<H", data, optional)[0] == 0x10B
offset, size = struct.unpack_from("<II", data, optional + (96 if pe32 else 112) + 4 * 8)
sections = optional + struct.unpack_from("<H", data, pe + 20)[0]
first = struct.unpack_from("<I", data, sections + 20)[0]
if where == "stuff":
    assert offset + size == len(data), "the certificate table is not at the end of the file"
    data += b"hidden " * 9 + b"x"
    struct.pack_into("<I", data, offset, size + 64)
    struct.pack_into("<I", data, optional + (96 if pe32 else 112) + 4 * 8 + 4, size + 64)
else:
    data[offset + size - 200 if where == "signature" else first + 64] ^= 0xFF
open(path, "wb").write(data)' "$1" "$2"
}

case_same_size_changes() {
    # One package of each kind with one byte changed and its size kept, the checksums made and
    # signed again: each differs from its rebuild; the signed .rpm in its lead, which lies
    # outside its signature header and under no signature; the .zip in an entry's content.
    need zip unzip
    verify_env
    changed=$(copy_signed same-size-changes)
    version=$(version_of_release)
    top=circle-$version-win32
    rm -rf "$TMPDIR/zip"
    mkdir "$TMPDIR/zip"
    (cd "$TMPDIR/zip" && unzip -q "$changed/$top.zip")
    cp "$changed/$top.zip" "$TMPDIR/zip/published.zip"
    size=$(stat -c %s "$TMPDIR/zip/published.zip")
    touch -r "$TMPDIR/zip/$top/LICENSE" "$TMPDIR/zip/time"
    # LICENSE's first letter made another, the first whose deflated entry keeps the .zip's size.
    for letter in {A..Z}; do
        cp "$TMPDIR/zip/published.zip" "$changed/$top.zip"
        sed -i "1s/^[^$letter]/$letter/" "$TMPDIR/zip/$top/LICENSE"
        touch -r "$TMPDIR/zip/time" "$TMPDIR/zip/$top/LICENSE"
        (cd "$TMPDIR/zip" && zip -q -X -D -9 "$changed/$top.zip" "$top/LICENSE")
        ! cmp -s "$changed/$top.zip" "$TMPDIR/zip/published.zip" || continue
        [[ $(stat -c %s "$changed/$top.zip") != "$size" ]] || break
    done
    [[ $(stat -c %s "$changed/$top.zip") == "$size" ]] || fail "no change keeps the .zip's size"
    paths=("$changed/$top.zip")
    while IFS='|' read -r name at; do
        size=$(stat -c %s "$changed/$name")
        # Another byte than the one there, whatever the build put there.
        byte=$(od -An -tu1 -j "$at" -N 1 -- "$changed/$name")
        # shellcheck disable=SC2059 # the format is the one byte's escape
        printf "$(printf '\\%03o' $((255 - byte)))" |
            dd of="$changed/$name" bs=1 seek="$at" conv=notrunc status=none
        ! cmp -s -- "$changed/$name" "$work/signed/$name" || fail "$name is as it was"
        [[ $(stat -c %s "$changed/$name") == "$size" ]] || fail "$name's size changed"
        paths+=("$changed/$name")
    done <<TABLE
circle_${version}_amd64.deb|200
circle-dbgsym_${version}_amd64.ddeb|200
circle-$version-Linux-x86_64.tar.gz|100
circle-$version-1.x86_64.rpm|20
TABLE
    sign_again "$changed" "" "${paths[@]}"
    for path in "${paths[@]:1}"; do
        must_fail "$changed" "${path##*/}" "differs from its rebuild"
    done
    must_fail "$changed" "$top.zip" "differs from its rebuild ($top/LICENSE: changed; "
}

case_unbuilt_file() {
    # A file that no build makes, listed in SHA256SUMS and signed: never said to hold.
    verify_env
    release=$(copy_signed unbuilt-file)
    echo notes >"$release/notes.txt"
    sign_again "$release" "" "$release/notes.txt"
}

run_table cases
