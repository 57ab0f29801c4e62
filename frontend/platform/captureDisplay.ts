import type { ImageShot } from './types';
import { sleep } from './utils';

export function displayCaptureAvailable(): boolean {
  return typeof navigator !== 'undefined' && typeof navigator.mediaDevices?.getDisplayMedia === 'function';
}

/** The capture size: the video's own size (1280 × 720 when unknown), at most 1920 wide. */
export function captureSize(videoWidth: number, videoHeight: number): { width: number; height: number } {
  let width = videoWidth || 1280;
  let height = videoHeight || 720;
  if (width > 1920) {
    height = (height * 1920) / width;
    width = 1920;
  }
  return { width: Math.round(width), height: Math.round(height) };
}

/** Asks the user for a screen, window or tab and returns one JPEG frame of it. */
export async function captureDisplay(): Promise<ImageShot> {
  if (!displayCaptureAvailable()) throw new Error('Le partage d’écran n’est pas pris en charge ici.');
  const stream = await navigator.mediaDevices.getDisplayMedia({ video: { frameRate: 5 }, audio: false });
  try {
    const video = document.createElement('video');
    video.muted = true;
    video.playsInline = true;
    video.srcObject = stream;
    await video.play();
    await sleep(250);
    const { width, height } = captureSize(video.videoWidth, video.videoHeight);
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d');
    if (!context) throw new Error('Capture impossible : canvas indisponible');
    context.drawImage(video, 0, 0, width, height);
    return { dataUrl: canvas.toDataURL('image/jpeg', 0.85), width, height };
  } finally {
    for (const track of stream.getTracks()) track.stop();
  }
}
