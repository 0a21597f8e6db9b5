# The tool's job written in awk, as a Linux user would: append to
# DIR/logfile.N, for N = 0 to MSNS - 1, a heading, the outgoing calls of MSN
# N, an empty row and the sum of their charge units.  Rows end in CR LF.
#
#   awk -v DIR=out -v MSNS=10 -f report.awk logfile
#
# It streams the calls straight into the files, and it knows only what the
# generated logs hold: CR LF line ends, lines of at most 255 bytes, decimal
# charge units.
BEGIN {
  ORS = "\r\n"
  header = "Datum/Zeit,Abgehender Ruf,Fremde Rufnummer,MSN,Bytes empfangen," \
           "Bytes gesendet,Geb\201hrenimpulse,Disconnect Info," \
           "Disconnect-B3 Info,LEDs Statuszeile,Disconnect-Reason," \
           "Gespr\204chsdauer (s),Protokoll,BPS-Rate,Hi-Byte von S87," \
           "Lo-Byte von S87,Kosten lt. S71/S72"
  for (n = 0; n < MSNS; n++) {
    file[n] = DIR "/logfile." n
    print header >> file[n]
    total[n] = 0
  }
  FS = ","
}
{
  sub(/\r$/, "")
  if (substr($0, 20, 5) != ",OUT,") next
  n = substr($4, 1, 1)
  if (n !~ /^[0-9]$/) n = 0
  if (n + 0 >= MSNS) next
  if ($7 ~ /^-?[0-9]+$/) total[n] += $7
  print >> file[n]
}
END {
  for (n = 0; n < MSNS; n++) {
    print ",,,,,,,,,,,,,,,," >> file[n]
    print "Gesamtkosten betragen:," total[n] ",Geb\201hrenimpulse,,,,,,,,,,,,,," >> file[n]
    close(file[n])
  }
}
