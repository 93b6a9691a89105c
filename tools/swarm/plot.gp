# Plots one swarm result from the tables summarise.py writes beside it
# (share.tsv, startup.tsv, continuity.tsv, relay.tsv); run in that directory:
#   gnuplot -e "title='flash default ...'" tools/swarm/plot.gp
if (!exists("title")) title = "swarm"
set terminal pngcairo size 1400,1000 font ",10"
set output "swarm.png"
set datafile missing "nan"
set multiplot layout 2,2 title title

set title "P2P share at the receivers per 10 s of the steady window"
set xlabel "seconds into the window"
set ylabel "payload received from peers / from peers and service"
set yrange [0:1]
set grid
plot "share.tsv" using 1:2 with linespoints notitle

set title "Start-up time (acquire to key frame + 1 s of media)"
set xlabel "seconds"
set ylabel "share of viewers"
set yrange [0:1]
plot "startup.tsv" using 1:2 with steps notitle

set title "Continuity per viewer (sorted)"
set xlabel "viewer"
set ylabel "units on time / units due"
set yrange [*:1]
plot "continuity.tsv" using 1:2 with points pt 7 notitle

set title "Relay cost against child links"
set xlabel "child links"
set ylabel "RSS (MiB)"
set y2label "CPU seconds per second"
set yrange [*:*]
set y2tics
plot "relay.tsv" using 1:2 with points pt 7 title "RSS", \
     "relay.tsv" using 1:3 axes x1y2 with points pt 6 title "CPU"
unset multiplot
