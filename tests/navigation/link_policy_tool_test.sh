#!/usr/bin/env bash
# ostrel-link-policy TOOL DOMAIN: the tool's output for a table of URLs, compared line by line.
set -euo pipefail
tool=$1
d=$2

expect_navigation=$(cat <<EOT
allow	https://admin.$d/admin/
allow	https://a.b.$d:8443/x?y#z
browser	http://admin.$d/admin/
browser	https://evil$d/
browser	https://$d.evil.example/
allow	about:blank
drop	about:config
allow	https://www.youtube.com/embed/abc
browser	https://www.youtube.com/watch?v=abc
allow	https://player.vimeo.com/video/1
allow	https://accounts.google.com/signin
browser	mailto:support@$d
browser	tel:+15550100
browser	sms:+15550100
drop	data:text/html,hi
drop	javascript:alert(1)
drop	file:///etc/passwd
browser	https://xn--$d/
allow	https://ａｄｍｉｎ.$d/admin/
drop	https://xn--zz-.$d/
drop	not a url
EOT
)
expect_new_window=$(cat <<EOT
app-window	https://admin.$d/admin/
popup	about:blank
popup	https://accounts.google.com/signin
popup	blob:https://admin.$d/9d6e
drop	blob:https://evil.example/9d6e
browser	https://example.com/
browser	mailto:support@$d
drop	javascript:alert(1)
EOT
)

urls() { cut -f2- <<<"$1"; }
mapfile -t nav_urls < <(urls "$expect_navigation")
mapfile -t win_urls < <(urls "$expect_new_window")

status=0
diff -u <(echo "$expect_navigation") <("$tool" "${nav_urls[@]}") || status=1
diff -u <(echo "$expect_new_window") <("$tool" --new-window "${win_urls[@]}") || status=1
# No URL is a usage error, not a silent success.
if "$tool" >/dev/null 2>&1; then echo "no URL: expected a usage error" >&2; status=1; fi
exit $status
