#!/bin/sh
# Draws the six banner media of the creation screens from our own shapes
# and colours with ffmpeg (no outside footage): five short muted loops and
# one still. The results are committed in src/assets/banners/; run this
# again only to change them.
#   sh scripts/make-banners.sh [output folder]
set -eu
out=${1:-"$(dirname "$0")/../src/assets/banners"}
mkdir -p "$out"

W=720
H=300
SECS=4
FPS=24
# One loop is SECS seconds: every motion below is periodic in it.
PH="(2*PI*T/$SECS)"

# blob(x, y, r): a soft round light of radius r at (x, y).
blob() { echo "exp(-(pow(X-($1),2)+pow(Y-($2),2))/($3*$3))"; }

loop() { # name, r, g, b expressions (0-255)
  ffmpeg -v error -y -f lavfi -i "color=c=black:s=${W}x${H}:r=$FPS:d=$SECS,format=gbrp,geq=r='$2':g='$3':b='$4'" \
    -an -c:v libvpx-vp9 -pix_fmt yuv420p -b:v 0 -crf 42 -row-mt 1 -deadline good -cpu-used 2 "$out/$1.webm"
}

# Ref2VA: warm light drifting over a dark amber ground.
A=$(blob "520+130*cos($PH)" "120+50*sin($PH)" 110)
B=$(blob "250+90*cos($PH+2.1)" "200+40*sin(2*$PH)" 80)
G="(X/$W*0.6+Y/$H*0.4)"
loop ref2va-banner \
  "min(255, 30+60*$G+200*$A+150*$B)" \
  "min(255, 18+30*$G+120*$A+70*$B)" \
  "min(255, 10+10*$G+40*$A+30*$B)"

# FL2VA: two frames, first and last, with a light sweeping from one to the other.
FRAME="(between(Y,70,230)*(between(X,90,250)+between(X,470,630)))"
EDGE="(between(Y,70,230)*(between(X,90,94)+between(X,246,250)+between(X,470,474)+between(X,626,630))+(between(Y,70,74)+between(Y,226,230))*(between(X,90,250)+between(X,470,630)))"
SWEEP="exp(-pow(X-(mod(T/$SECS,1)*1.4-0.2)*$W,2)/3000)"
loop fl2va-banner \
  "min(255, 8+20*$FRAME+60*$EDGE+40*$SWEEP)" \
  "min(255, 16+40*$FRAME+120*$EDGE+110*$SWEEP)" \
  "min(255, 30+70*$FRAME+200*$EDGE+190*$SWEEP)"

# Avatar: a voice's bars rising and falling around a portrait circle.
BARS="(lt(mod(X,24),14)*lt(abs(Y-150),30+70*abs(sin(2*$PH+floor(X/24)*0.7))*abs(cos($PH+floor(X/24)*0.3))))"
HEAD=$(blob 360 150 70)
loop avatar-banner \
  "min(255, 6+30*$BARS+40*$HEAD)" \
  "min(255, 20+170*$BARS+90*$HEAD)" \
  "min(255, 18+130*$BARS+80*$HEAD)"

# Swap: a figure whose two looks trade places as the dividing line swings across.
SIDE="gt(X,360+220*sin($PH)+(Y-150)*0.4)"
FIG="(lt(pow(X-360,2)+pow(Y-95,2),1600)+lt(pow((X-360)/85,2)+pow((Y-260)/90,2),1))"
loop swap-banner \
  "min(255, 20+(1-$SIDE)*90+$FIG*(90+60*$SIDE))" \
  "min(255, 10+$SIDE*60+$FIG*(40+120*$SIDE))" \
  "min(255, 30+(1-$SIDE)*60+$SIDE*110+$FIG*120)"

# Upscale: a picture whose blocks grow finer and coarser again.
S="(6+26*(0.5+0.5*cos($PH)))"
QX="(floor(X/$S)*$S)"
QY="(floor(Y/$S)*$S)"
F="(0.5+0.25*sin($QX/37)*cos($QY/23)+0.25*sin(($QX+$QY)/61))"
loop upscale-banner \
  "min(255, 20+120*$F*$F)" \
  "min(255, 30+150*$F)" \
  "min(255, 60+170*$F)"

# Image: one still of overlapping circles on a violet ground.
C1=$(blob 500 110 120)
C2=$(blob 220 210 90)
RINGS="(0.5+0.5*cos(hypot(X-560,Y-140)/9))*exp(-hypot(X-560,Y-140)/160)"
ffmpeg -v error -y -f lavfi -i "color=c=black:s=${W}x${H}:d=1,format=gbrp,geq=r='min(255,26+150*$C1+60*$C2+50*$RINGS)':g='min(255,14+50*$C1+90*$C2+30*$RINGS)':b='min(255,40+200*$C1+150*$C2+90*$RINGS)'" \
  -frames:v 1 -c:v libwebp -quality 80 "$out/image-banner.webp"
