# shellcheck shell=bash
# Sourced by the screenshot scripts: grab_window WINDOW FILE writes one frame of the X window
# WINDOW (an id from xdotool) on $DISPLAY to FILE.
grab_window() {
  local window=$1 file=$2 key value x=0 y=0 width=0 height=0
  while IFS='=' read -r key value; do
    case $key in
      X) x=$value ;;
      Y) y=$value ;;
      WIDTH) width=$value ;;
      HEIGHT) height=$value ;;
    esac
  done < <(xdotool getwindowgeometry --shell "$window")
  ffmpeg -loglevel error -y -f x11grab -video_size "${width}x${height}" \
    -i "$DISPLAY+$x,$y" -frames:v 1 "$file"
  echo "wrote $file (${width}x${height})"
}
