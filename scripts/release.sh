#!/usr/bin/env bash
# Makes a release: the tarball of the installed tree (unpacked into the
# prefix by the updater), its Ed25519 signature, the feed appcast.xml the
# panel's updater reads and the manifest version.json the agent's daily
# check reads. Publish the three files of the output folder at the base URL.
#
#   scripts/release.sh --new-key KEY.pem
#       makes a signing key and prints its public half (base64) for
#       -DCORVANE_UPDATE_PUBLIC_KEY=...; keep KEY.pem secret and safe: every
#       later release must be signed with it.
#
#   scripts/release.sh --key KEY.pem [--tree DIR] [--out DIR] [--base-url URL]
#                      [--notes FILE] [-- CMAKE-ARGS...]
#       by default signs the tarball scripts/package.sh builds (in
#       build-package/, or $PACKAGE_BUILD_DIR; CMAKE-ARGS go to its
#       configuration, e.g. -DCORVANE_UPDATE_PUBLIC_KEY=...)
#       --tree   packs an already laid-out tree (bin/, libexec/, share/) instead
#       --out    where the files go (default ./release)
#       --base-url  where they will be published (default: the package
#                build's CORVANE_UPDATE_BASE_URL)
#       --notes  release notes, HTML or plain text, shown before installing
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

die() { echo "release.sh: $*" >&2; exit 1; }

public_key_of() { # the raw 32-byte Ed25519 public key, base64
  openssl pkey -in "$1" -pubout -outform DER | tail -c 32 | base64 -w0
}

key="" tree="" out="$root/release" base_url="" notes="" cmake_args=()
build=${PACKAGE_BUILD_DIR:-$root/build-package}
while [[ $# -gt 0 ]]; do
  case "$1" in
    --new-key)
      [[ $# -eq 2 ]] || die "--new-key takes one file name"
      [[ ! -e "$2" ]] || die "$2 exists; a signing key is never overwritten"
      (umask 077 && openssl genpkey -algorithm ed25519 -out "$2")
      echo "public key (for -DCORVANE_UPDATE_PUBLIC_KEY=...): $(public_key_of "$2")"
      exit 0 ;;
    --key) key=$2; shift 2 ;;
    --tree) tree=$(cd "$2" && pwd); shift 2 ;;
    --out) out=$2; shift 2 ;;
    --base-url) base_url=$2; shift 2 ;;
    --notes) notes=$2; shift 2 ;;
    --) shift; cmake_args=("$@"); break ;;
    -h|--help) sed -n '2,26p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown argument $1 (see --help)" ;;
  esac
done
[[ -n "$key" ]] || die "--key KEY.pem is needed (make one with --new-key)"
[[ -r "$key" ]] || die "cannot read the key $key"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
out=$(cd "$out" && pwd)

# The tarball: its paths are relative to the prefix it is unpacked into.
if [[ -n "$tree" ]]; then
  [[ -f "$tree/share/corvane/Info.plist" ]] || die "$tree/share/corvane/Info.plist is missing: not an installed tree"
  mtime=${SOURCE_DATE_EPOCH:-$(date +%s)}
  tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$mtime" \
      -C "$tree" -czf "$work/release.tar.gz" .
else
  PACKAGE_BUILD_DIR=$build PACKAGE_DIR=$work/packages "$root/scripts/package.sh" "${cmake_args[@]}"
  cp "$(ls -t "$work"/packages/corvane-*.tar.gz | head -n 1)" "$work/release.tar.gz"
fi
if [[ -z "$base_url" && -f "$build/CMakeCache.txt" && -z "$tree" ]]; then
  base_url=$(sed -n 's/^CORVANE_UPDATE_BASE_URL:STRING=//p' "$build/CMakeCache.txt")
fi
[[ -n "$base_url" ]] || die "no --base-url, and no package build that names one"
[[ "$base_url" == */ ]] || base_url="$base_url/"

plist=$work/Info.plist
tar -xzOf "$work/release.tar.gz" --wildcards '*share/corvane/Info.plist' > "$plist" 2>/dev/null ||
  die "the tarball holds no share/corvane/Info.plist"

read_plist() { python3 -c 'import plistlib,sys; print(plistlib.load(open(sys.argv[1],"rb")).get(sys.argv[2],""))' "$plist" "$1"; }
version=$(read_plist CFBundleVersion)
[[ "$version" =~ ^[0-9]+(\.[0-9]+)*$ ]] || die "CFBundleVersion \"$version\" is not a dotted number"
# The key in the release is the one its users will check the next release
# with: it must be the public half of the signing key.
tree_key=$(read_plist SUPublicEDKey)
[[ "$tree_key" == "$(public_key_of "$key")" ]] ||
  die "the tree's SUPublicEDKey (\"$tree_key\") is not the public half of $key; configure the build with -DCORVANE_UPDATE_PUBLIC_KEY=$(public_key_of "$key")"

name=corvane-$version.tar.gz
tarball=$out/$name
mv "$work/release.tar.gz" "$tarball"
signature=$(openssl pkeyutl -sign -rawin -inkey "$key" -in "$tarball" | base64 -w0)
# A signature that does not verify is never published.
openssl pkey -in "$key" -pubout -out "$work/public.pem"
printf '%s' "$signature" | base64 -d > "$work/signature"
openssl pkeyutl -verify -rawin -pubin -inkey "$work/public.pem" -in "$tarball" \
    -sigfile "$work/signature" >/dev/null || die "the signature does not verify"
length=$(stat -c %s "$tarball")

notes_text="corvane $version"
[[ -z "$notes" ]] || notes_text=$(cat "$notes")
# CDATA cannot hold "]]>": split it across two sections.
notes_text=${notes_text//]]>/]]]]><![CDATA[>}
pub_date=$(LC_ALL=C date -u -R -d "@${SOURCE_DATE_EPOCH:-$(date +%s)}")

cat > "$out/appcast.xml" <<XML
<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
  <channel>
    <title>corvane</title>
    <link>${base_url}appcast.xml</link>
    <item>
      <title>corvane $version</title>
      <pubDate>$pub_date</pubDate>
      <sparkle:version>$version</sparkle:version>
      <sparkle:shortVersionString>$version</sparkle:shortVersionString>
      <description><![CDATA[$notes_text]]></description>
      <enclosure url="${base_url}$name" length="$length" type="application/gzip"
                 sparkle:edSignature="$signature"/>
    </item>
  </channel>
</rss>
XML
printf '{"version": "%s"}\n' "$version" > "$out/version.json"
echo "release $version: $tarball ($length bytes), $out/appcast.xml, $out/version.json"
echo "publish them at $base_url"
