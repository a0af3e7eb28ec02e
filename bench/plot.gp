# Plots what kelp_bench --data wrote: the cost of one call against the task
# count (left) and the cost per task (right), for the module, the floor and
# the peers. Called by scripts/bench as
#   gnuplot -e "data='FILE'; output='PNG'; cores='N'" bench/plot.gp
# Columns of the data file: tasks module floor ps top_cpu top_wall (ms per
# call), then the passes (7-10), then the rounds across the counts: tasks,
# module, floor, floor with the module's calls (11-14, µs per task).
set terminal pngcairo size 1400,560 font "sans,11"
set output output
set datafile commentschars "#"
set key top left
set grid
set logscale x
set xrange [100:20000]
set xlabel "tasks (threads of all processes)"
set multiplot layout 1,2 title "One process-list call on the live /proc (".cores." cores): medians of the rounds"

set logscale y
set ylabel "ms per call"
set key bottom right
set title "Cost per call"
plot data using 1:2 with linespoints lw 2 pt 7 lc 1 title "module (GetProcess, wait stood in)", \
     data using 1:3 with linespoints lw 2 pt 5 lc 2 title "floor (same walks and files, raw reads)", \
     data using 1:4 with linespoints lw 2 pt 9 lc 3 title "ps -eLo tid,stat,comm,rss", \
     data using 1:5 with linespoints lw 2 pt 11 lc 4 title "top -H -b -n 1 (CPU time)", \
     data using 1:6 with linespoints lw 1 dt 2 pt 11 lc rgb "#8b5a00" title "top -H -b -n 1 (wall, with its own wait)"

unset logscale y
set yrange [0:*]
set ylabel "µs per task"
set key top right
set title "Cost per task (module and floors: the rounds across the counts)"
plot data using 11:12 with linespoints lw 2 pt 7 lc 1 title "module", \
     data using 11:13 with linespoints lw 2 pt 5 lc 2 title "floor", \
     data using 11:14 with linespoints lw 2 pt 4 dt 2 lc rgb "#555555" title "floor with the module's calls", \
     data using 1:($4*1000/$1) with linespoints lw 2 pt 9 lc 3 title "ps", \
     data using 1:($5*1000/$1) with linespoints lw 2 pt 11 lc 4 title "top (CPU time)"
unset multiplot
