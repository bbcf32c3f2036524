#!/bin/bash
# Makes sure a real default printer exists for the print tests: CUPS with
# the cups-pdf driver as printer "PDF", the system's default. Starts cupsd
# when it is not running (it is left running: other tests may print). Prints
# the folder where cups-pdf writes the jobs of the calling user.
#   cups-printer.sh
set -eu

for tool in cupsd lpadmin lpstat; do
    command -v "$tool" >/dev/null || { echo "cups-printer: $tool is not installed (cups)" >&2; exit 1; }
done
ppd=/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd
[ -r "$ppd" ] || { echo "cups-printer: $ppd is missing (printer-driver-cups-pdf)" >&2; exit 1; }

if ! lpstat -r 2>/dev/null | grep -q "is running"; then
    mkdir -p /run/cups
    cupsd
    for _ in $(seq 1 100); do
        lpstat -r 2>/dev/null | grep -q "is running" && break
        sleep 0.1
    done
    lpstat -r 2>/dev/null | grep -q "is running" || { echo "cups-printer: cupsd did not start" >&2; exit 1; }
fi

if ! lpstat -p PDF >/dev/null 2>&1; then
    lpadmin -p PDF -v cups-pdf:/ -E -P "$ppd"
fi
cupsenable PDF 2>/dev/null || true
cupsaccept PDF 2>/dev/null || true
lpadmin -d PDF
lpoptions -d PDF >/dev/null

# cups-pdf's output folder: its "Out" setting, ${HOME} being the home of
# the user the job belongs to.
out=$(sed -n 's/^[[:space:]]*Out[[:space:]]\+//p' /etc/cups/cups-pdf.conf 2>/dev/null | tail -1)
out=${out:-'${HOME}/PDF'}
home=$(getent passwd "$(id -un)" | cut -d: -f6)
echo "${out//'${HOME}'/$home}"
