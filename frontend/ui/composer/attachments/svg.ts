// An SVG drawing as a PNG picture, drawn by the page (images in SVG need the page's renderer).
import { svgRenderSize } from './images';

export function renderSvg(source: string): Promise<string | null> {
  return new Promise((resolve) => {
    const url = URL.createObjectURL(new Blob([source], { type: 'image/svg+xml' }));
    const img = new Image();
    const done = (value: string | null) => {
      URL.revokeObjectURL(url);
      resolve(value);
    };
    img.onerror = () => done(null);
    img.onload = () => {
      try {
        const { width, height } = svgRenderSize(img.naturalWidth, img.naturalHeight);
        const canvas = document.createElement('canvas');
        canvas.width = width;
        canvas.height = height;
        const ctx = canvas.getContext('2d');
        if (!ctx) return done(null);
        ctx.drawImage(img, 0, 0, width, height);
        done(canvas.toDataURL('image/png'));
      } catch {
        done(null);
      }
    };
    img.src = url;
  });
}
