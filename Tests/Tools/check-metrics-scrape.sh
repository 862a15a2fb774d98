#!/usr/bin/env bash
# zelmo-boot metrics among the real parts of a fleet, on this host: promtool checks the file that
# zelmo-boot wrote from an FPDT, Debian's node exporter serves it from a textfile directory, and
# Debian's Prometheus scrapes that; a PromQL query through its HTTP API must give the boot's
# firmware time, and the escaped module name must come back as its bytes were.
#   check-metrics-scrape.sh ZELMO-BOOT WRITE-FPDT-FIXTURE
# Both servers listen on 127.0.0.1 only, on ports free at the start, and live at most 90 s; they
# are stopped at the end whatever happens. Exit status 0 when every check held, 1 otherwise.
set -euo pipefail
zelmo_boot=$1 write_fixture=$2
me=check-metrics-scrape.sh
for program in promtool prometheus prometheus-node-exporter curl jq python3; do
  command -v "$program" >/dev/null || { echo "$me: $program is not installed (Tests/Packages/tests.txt)" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
finish() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap finish EXIT
fail() { echo "$me: $*" >&2; exit 1; }

mkdir -p "$work/textfile" "$work/dmi" "$work/data"
"$write_fixture" "$work"
printf 'Standard PC (Q35 + ICH9, 2009)\n' >"$work/dmi/product_name"
printf '0.0.0\n' >"$work/dmi/bios_version"
printf '0b6f3c2e-9d41-4a57-8e12-5c7a9f0d3b64\n' >"$work/boot_id"
status=0
"$zelmo_boot" metrics -o "$work/textfile/zelmo-boot.prom" --fpdt "$work/FPDT" --memory "$work/mem" \
  --sysfs "$work/no-sysfs" --dmi "$work/dmi" --boot-id "$work/boot_id" || status=$?
[ "$status" -eq 0 ] || fail "zelmo-boot metrics exited with $status"
echo "== the file zelmo-boot wrote"
cat "$work/textfile/zelmo-boot.prom"
echo "== promtool check metrics"
promtool check metrics <"$work/textfile/zelmo-boot.prom" || fail "promtool check metrics refused the file"

# A port the kernel just handed out and let go; the servers take it a moment later.
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
exporter_port=$(free_port) prometheus_port=$(free_port)
while [ "$prometheus_port" = "$exporter_port" ]; do prometheus_port=$(free_port); done
timeout 90 prometheus-node-exporter --web.listen-address="127.0.0.1:$exporter_port" \
  --collector.disable-defaults --collector.textfile --collector.textfile.directory="$work/textfile" \
  >"$work/exporter.log" 2>&1 &
pids+=($!)
cat >"$work/prometheus.yml" <<YAML
global:
  scrape_interval: 1s
scrape_configs:
  - job_name: node
    static_configs:
      - targets: ['127.0.0.1:$exporter_port']
YAML
timeout 90 prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/data" \
  --web.listen-address="127.0.0.1:$prometheus_port" >"$work/prometheus.log" 2>&1 &
pids+=($!)

query() { curl -s -G --max-time 5 "http://127.0.0.1:$prometheus_port/api/v1/query" --data-urlencode "query=$1"; }
answer=
for _ in $(seq 60); do
  answer=$(query zelmo_boot_firmware_seconds 2>/dev/null || true)
  [ "$(jq -r '.data.result | length' <<<"$answer" 2>/dev/null)" = 1 ] && break
  sleep 0.5
done
echo "== PromQL: zelmo_boot_firmware_seconds"
echo "$answer"
if [ "$(jq -r '.data.result | length' <<<"$answer" 2>/dev/null)" != 1 ]; then
  sed 's/^/  exporter: /' "$work/exporter.log" | tail -5 >&2
  sed 's/^/  prometheus: /' "$work/prometheus.log" | tail -5 >&2
  fail "Prometheus gave no zelmo_boot_firmware_seconds within 30 s"
fi
value=$(jq -r '.data.result[0].value[1]' <<<"$answer")
[ "$value" = 6.1 ] || fail "zelmo_boot_firmware_seconds is $value, the FPDT's OsLoaderStartImageStart is 6.1 s"
[ "$(jq -r '.data.result[0].metric.instance' <<<"$answer")" = "127.0.0.1:$exporter_port" ] ||
  fail "the answer is not the node exporter's: $answer"

module=$(query 'zelmo_boot_region_seconds{token="Hostile"}' | jq -j '.data.result[0].metric.module')
expected=$(printf 'M"\\\n\xc3\xa9')
[ "$module" = "$expected" ] ||
  fail "the module label came back as $(printf '%q' "$module"), not $(printf '%q' "$expected")"
echo "== the module name with a quote, a backslash, a line feed and 0xE9 came back as $(printf '%q' "$module")"
image=$(query 'zelmo_boot_image_sampled_seconds{image!="DxeCore"}' | jq -j '.data.result[0].metric.image')
expected=$(printf 'I"\\\n\xc3\xa9')
[ "$image" = "$expected" ] ||
  fail "the image label came back as $(printf '%q' "$image"), not $(printf '%q' "$expected")"
echo "== the sampled image's name came back as $(printf '%q' "$image")"
echo "== passed"
