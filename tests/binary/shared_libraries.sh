# The program ships as one file: sg3_utils is linked in, so no libsgutils2 library is needed at run
# time; libc and libcrypto stay shared, and no symbol needs a glibc newer than 2.34 or an OpenSSL
# newer than 3.0.0 (the minimums the README names).
. "$(dirname "$0")/common.bash"
needed=$(objdump -p "$TERNAVOX" | awk '$1 == "NEEDED" { print $2 }')
[ -n "$needed" ] || fail "objdump -p lists no shared library"
if grep -q sgutils <<<"$needed"; then
  fail "needs a shared sg3_utils library: $(grep sgutils <<<"$needed")"
fi
grep -qx 'libc\.so\.6' <<<"$needed" || fail "libc.so.6 is not among the shared libraries"
grep -qx 'libcrypto\.so\.3' <<<"$needed" || fail "libcrypto.so.3 is not among the shared libraries"
nm "$TERNAVOX" | grep -q ' T sg_err_category3$' || fail "sg_err_category3 is not in the program"

# highest_version PREFIX: the highest symbol version with that prefix that the program needs.
highest_version() {
  objdump -T "$TERNAVOX" | grep -o "($1[0-9.]*)" | tr -d '()' | sed "s/^$1//" | sort -V | tail -n1
}
# at_most GOT LIMIT: true when version GOT is not newer than LIMIT.
at_most() {
  [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n1)" = "$2" ]
}
glibc=$(highest_version GLIBC_)
openssl=$(highest_version OPENSSL_)
[ -n "$glibc" ] || fail "objdump -T shows no glibc symbol version"
[ -n "$openssl" ] || fail "objdump -T shows no OpenSSL symbol version"
at_most "$glibc" 2.34 || fail "needs glibc $glibc, newer than the 2.34 the README names"
at_most "$openssl" 3.0.0 || fail "needs OpenSSL $openssl, newer than the 3.0.0 the README names"
echo ok
