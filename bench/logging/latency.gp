# The logging call's latency distribution for the benchmark report: ns per call (batch means) by
# percentile, ours beside the peer logger at 1 and 8 threads, and the formatting alone.
# Data: logging-latency.dat, written by logging_bench when TSLOG_BENCH_DATA names a folder.
# Run by scripts/bench.sh as: gnuplot -e "data='...'; out='...'" bench/logging/latency.gp
set terminal pngcairo size 900,540 font "sans,10" noenhanced
set output out
set title "TSLog_Log latency distribution (Windows x64 under Wine)"
set xlabel "percentile of calls"
set ylabel "ns per call (mean of a batch of 16)"
set logscale y
set format y "%.0s%c"
set grid ytics mytics xtics
set key top left
set xrange [0:100]
# Columns: percent ours_1 peer_1 ours_4 peer_4 ours_8 peer_8 format_1
plot data using 1:2 with lines lw 2 lc rgb "#1f77b4" title "ours, 1 thread", \
     data using 1:3 with lines lw 2 dt 2 lc rgb "#1f77b4" title "peer, 1 thread", \
     data using 1:6 with lines lw 2 lc rgb "#d62728" title "ours, 8 threads", \
     data using 1:7 with lines lw 2 dt 2 lc rgb "#d62728" title "peer, 8 threads", \
     data using 1:8 with lines lw 1 lc rgb "#555555" title "formatting alone, 1 thread"
